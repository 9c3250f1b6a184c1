# Builds one cubin with nvcc and writes what ptxas says of each kernel's resources (registers,
# shared memory) to OUTPUT. Called by tesel_embed_device_code:
#   cmake -DNVCC=... -DFLAGS=a|b|c -DARCH=75 -DUNIT=x.cu -DCUBIN=x.cubin -DOUTPUT=x.txt -P this
string(REPLACE "|" ";" flags "${FLAGS}")
execute_process(
  COMMAND ${NVCC} ${flags} -cubin -arch=sm_${ARCH} -Xptxas -v -o ${CUBIN} ${UNIT}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nvcc could not build the cubin for sm_${ARCH}:\n${out}${err}")
endif()
file(WRITE ${OUTPUT} "${out}${err}")
