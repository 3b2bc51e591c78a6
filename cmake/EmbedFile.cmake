# cmake -DINPUT=<file> -DOUTPUT=<cpp> -DSYMBOL=<name> -P EmbedFile.cmake
# Writes the file's bytes as `extern const unsigned char SYMBOL[]` and
# `extern const unsigned long SYMBOL_size`.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT}
  "extern const unsigned char ${SYMBOL}[] = {${bytes}0x00};\n"
  "extern const unsigned long ${SYMBOL}_size = ${size};\n")
