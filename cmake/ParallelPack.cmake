# The parallel pack: the lanes of engine/lane_finder.h on worker threads
# (libqv/parallel_pack.cpp).  A library of its own so that the engine stays
# free of threads; libqv and the benchmark link it.
find_package(Threads REQUIRED)
add_library(qv_parallel_pack STATIC ${PROJECT_SOURCE_DIR}/libqv/parallel_pack.cpp)
target_link_libraries(qv_parallel_pack PUBLIC qv_engine Threads::Threads)
qv_folder_root(qv_parallel_pack libqv)
