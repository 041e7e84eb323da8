# tavix_embed_file(<target> <file> <symbol> <namespace>)
#
# Compiles the bytes of <file> into <target> as
#   namespace <namespace> { extern const unsigned char <symbol>[]; extern const size_t <symbol>Size; }
# The array is generated at build time from the file and regenerated when the file changes, so a
# binary asset lives in the repository as itself rather than as a hand-kept C array.
function(tavix_embed_file target file symbol namespace)
  get_filename_component(abs_file "${file}" ABSOLUTE)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" -DIN=${abs_file} -DOUT=${out} -DSYMBOL=${symbol}
            -DNAMESPACE=${namespace} -P "${CMAKE_SOURCE_DIR}/cmake/embed_file_script.cmake"
    DEPENDS "${abs_file}" "${CMAKE_SOURCE_DIR}/cmake/embed_file_script.cmake"
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
