# The key text of the header field scrambler.  Version 2.06 archives pass
# between builds only when their keys have the same length, so the length is
# fixed at 51 characters and any other length is refused here.
set(QV_SCRAMBLE_KEY "Kelpie and collie herd the bytes home; dogs keep 51"
    CACHE STRING "Key text of the header field scrambler (exactly 51 characters)")
string(LENGTH "${QV_SCRAMBLE_KEY}" _qv_key_length)
if(NOT _qv_key_length EQUAL 51)
  message(FATAL_ERROR "QV_SCRAMBLE_KEY must be exactly 51 characters long (it has ${_qv_key_length}); "
                      "archives only pass between builds whose keys have the same length.")
endif()

string(HEX "${QV_SCRAMBLE_KEY}" _qv_key_hex)
string(REGEX REPLACE "(..)" "0x\\1, " QV_SCRAMBLE_KEY_BYTES "${_qv_key_hex}")
configure_file(${PROJECT_SOURCE_DIR}/format/scramble_key.h.in
               ${PROJECT_BINARY_DIR}/generated/format/scramble_key.h @ONLY)
