# cmake -DINPUT=file.wav -DOUTPUT=file.cpp -DSYMBOL=name -P EmbedFile.cmake
# Writes the file's bytes as a read-only array `SYMBOL` with its size `SYMBOL_size`.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\n#include \"sound/embedded.h\"\n\nnamespace embedded {\n\nconst unsigned char ${SYMBOL}[] = {\n${bytes}};\nconst std::uint32_t ${SYMBOL}_size = ${size};\n\n}  // namespace embedded\n")
