# Writes a C++ source that holds the bytes of a fat binary:
#   cmake -DINPUT=x.fatbin -DOUTPUT=x.cpp -DNAME=symbol -DDRIVER=13000 -P EmbedDeviceCode.cmake
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
if(digits EQUAL 0)
  message(FATAL_ERROR "${INPUT} is empty")
endif()
math(EXPR bytes "${digits} / 2")
# 24 bytes a line.
string(REGEX REPLACE "(................................................)" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
get_filename_component(from ${INPUT} NAME)
file(WRITE ${OUTPUT}.tmp
"// Generated from ${from} (${bytes} bytes) by cmake/EmbedDeviceCode.cmake.
#include \"platform/gpu/DeviceCode.h\"

namespace {
// The driver reads the container in place; keep it aligned like the sections it holds.
alignas(64) const unsigned char kBytes[] = {
${hex}
};
}  // namespace

TESEL_DEVICE_CODE(${NAME});
constinit const ::tesel::gpu::EmbeddedDeviceCode ${NAME}{kBytes, sizeof kBytes, ${DRIVER}};
")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
