# Turns one file into a C++ source defining its bytes, for the native build's
# raw-data resources: cmake -DINPUT=file -DOUTPUT=source -DSYMBOL=name -P embed_resource.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
# One trailing zero keeps the array non-empty when the file is.
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}.\n#include <stdint.h>\n\nextern const uint8_t ${SYMBOL}[];\nextern const uint32_t ${SYMBOL}Size;\nconst uint8_t ${SYMBOL}[] = {\n${bytes}0};\nconst uint32_t ${SYMBOL}Size = ${size};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
