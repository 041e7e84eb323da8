# Writes OUT, a C++ source holding the bytes of IN as SYMBOL (see EmbedFile.cmake).
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
# Sixteen bytes to a line, each as 0xNN.
string(REPEAT "[0-9a-f]" 32 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
get_filename_component(name "${IN}" NAME)
file(WRITE "${OUT}.tmp"
     "// Generated at build time from ${name}; do not edit.\n"
     "#include <cstddef>\n\n"
     "namespace ${NAMESPACE} {\n\n"
     "extern const unsigned char ${SYMBOL}[] = {\n${hex}};\n"
     "extern const std::size_t ${SYMBOL}Size = ${size};\n\n"
     "}  // namespace ${NAMESPACE}\n")
file(RENAME "${OUT}.tmp" "${OUT}")
