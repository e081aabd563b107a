# The default CUDA architectures: real code for each GPU generation from Turing on that the
# toolkit can build for (Turing 75, Ampere 80 and 86, Ada 89, Hopper 90, Blackwell 100,
# 101/110 and 120: those toolkits that have them), plus the PTX of the newest, which the
# driver compiles for any later GPU. nvcc's own list decides, so every CUDA 12.x and 13.x
# toolkit gets what it supports: 12.0 to 12.7 stop at Hopper.
function(velmora_cuda_architectures nvcc out)
  set(wanted 75 80 86 89 90 100 101 110 120)
  execute_process(COMMAND "${nvcc}" --list-gpu-code OUTPUT_VARIABLE listed RESULT_VARIABLE rc
                  ERROR_QUIET)
  set(chosen)
  foreach(arch IN LISTS wanted)
    if(rc EQUAL 0 AND listed MATCHES "sm_${arch}\n")
      list(APPEND chosen ${arch})
    endif()
  endforeach()
  if(NOT chosen)
    set(chosen 75 80 86 89 90)  # what CUDA 12.0 has, if nvcc cannot list its own
  endif()
  list(POP_BACK chosen newest)
  list(TRANSFORM chosen APPEND -real)
  list(APPEND chosen ${newest})  # real code and PTX
  set(${out} ${chosen} PARENT_SCOPE)
endfunction()
