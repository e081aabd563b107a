# The lanes build: kernel files compiled by clang-16 with our LLVM pass plugin, which
# turns each block into loops over its threads (hostgpu/pass/). Needs clang++-16 and
# LLVM 16's development files; without them, or in the sanitizer trees (whose runtimes
# must come from the one compiler that builds everything else), the kernels are built by
# the host C++ compiler and run as plain loops and fibers. A cross build does the same: the
# plugin would be built for the target and could not be loaded by the build machine's clang.
option(VELMORA_LANES "Build kernels with clang-16 and the lanes pass where available" ON)
set(VELMORA_LANES_ACTIVE OFF)
# A sanitizer tree may build the lanes only with clang-16 throughout: the kernels' objects
# then share the sanitizer's run-time library with everything else.
set(lanes_sanitizer_ok ON)
if(VELMORA_SANITIZE AND NOT (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 16
                             AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 17))
  set(lanes_sanitizer_ok OFF)
endif()
if(VELMORA_LANES AND lanes_sanitizer_ok AND NOT CMAKE_CROSSCOMPILING)
  find_program(VELMORA_KERNEL_CLANG NAMES clang++-16)
  find_package(LLVM 16 CONFIG QUIET PATHS /usr/lib/llvm-16/lib/cmake/llvm NO_DEFAULT_PATH)
  if(VELMORA_KERNEL_CLANG AND LLVM_FOUND)
    set(VELMORA_LANES_ACTIVE ON)
    message(STATUS "Kernels: clang-16 with the lanes pass (threads as vector lanes)")
  else()
    message(STATUS "Kernels: clang-16 or LLVM 16 not found (scripts/deps installs them); plain loops and fibers")
  endif()
elseif(NOT lanes_sanitizer_ok)
  message(STATUS "Kernels: host compiler under sanitizers (lanes need clang-16 for the whole tree); plain loops and fibers")
elseif(CMAKE_CROSSCOMPILING)
  message(STATUS "Kernels: cross build, host compiler; plain loops and fibers")
endif()

# The flags the host compiler uses for kernel files that matter to their results. The pass
# asks the vectoriser to take every thread loop whatever its cost model says; where it
# cannot (a call to tanhf, a switch), the loop runs the threads one at a time with the same
# bits, so clang's "loop not vectorized" is no fault of the kernel: -Wno-pass-failed keeps
# it from failing the -Werror build.
set(VELMORA_LANES_FLAGS -std=c++17 -O3 -mllvm -enable-masked-interleaved-mem-accesses -mllvm -unroll-threshold=1500 -mprefer-vector-width=512 -ffp-contract=off -fno-math-errno -Wall -Wextra -Wno-pass-failed -DHOSTGPU_LANES -xc++)
if(VELMORA_WERROR)
  list(APPEND VELMORA_LANES_FLAGS -Werror)
endif()
# The tree's sanitizers but UndefinedBehaviorSanitizer, whose checks are calls the pass cannot
# see into: it would refuse every kernel.
if(VELMORA_SANITIZE)
  string(REPLACE "," ";" kernel_sanitizers "${VELMORA_SANITIZE}")
  list(REMOVE_ITEM kernel_sanitizers undefined)
  if(kernel_sanitizers)
    list(JOIN kernel_sanitizers "," kernel_sanitizers)
    list(APPEND VELMORA_LANES_FLAGS -fsanitize=${kernel_sanitizers} -fno-omit-frame-pointer)
  endif()
endif()

function(velmora_lanes_sources target)
  foreach(source ${ARGN})
    get_filename_component(path ${source} ABSOLUTE)
    get_filename_component(name ${source} NAME)
    set(object ${CMAKE_CURRENT_BINARY_DIR}/${target}.${name}.o)
    set(includes "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
    set(defines "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${VELMORA_KERNEL_CLANG} ${VELMORA_LANES_FLAGS} "-fpass-plugin=$<TARGET_FILE:hostgpu_lanes>"
              "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>" "$<$<BOOL:${defines}>:-D$<JOIN:${defines},;-D>>"
              "-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=" -MD -MF ${object}.d -c ${path} -o ${object}
      DEPENDS ${path} hostgpu_lanes
      DEPFILE ${object}.d
      COMMAND_EXPAND_LISTS
      COMMENT "Building kernels ${name} with clang-16 and the lanes pass"
      VERBATIM)
    target_sources(${target} PRIVATE ${object})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "OBJECT_LIBRARY")
      # An object library hands on only objects it compiled itself: the kernels' object goes
      # to whatever links the library, built before it.
      add_custom_target(${target}.${name}.lanes DEPENDS ${object})
      add_dependencies(${target} ${target}.${name}.lanes)
      target_link_libraries(${target} INTERFACE ${object})
    endif()
  endforeach()
endfunction()

# The pass's own tests: small kernels through opt with the plugin, checked by FileCheck.
find_program(VELMORA_LANES_OPT NAMES opt-16 PATHS /usr/lib/llvm-16/bin)
find_program(VELMORA_LANES_FILECHECK NAMES FileCheck-16 FileCheck PATHS /usr/lib/llvm-16/bin NO_DEFAULT_PATH)
function(velmora_lanes_pass_tests)
  if(NOT VELMORA_LANES_ACTIVE OR NOT VELMORA_LANES_OPT OR NOT VELMORA_LANES_FILECHECK)
    return()
  endif()
  file(GLOB inputs ${CMAKE_SOURCE_DIR}/tests/lanes/*.cpp)
  foreach(input ${inputs})
    get_filename_component(name ${input} NAME_WE)
    add_test(NAME lanes.pass.${name}
             COMMAND sh ${CMAKE_SOURCE_DIR}/tests/lanes/check.sh ${VELMORA_KERNEL_CLANG} ${VELMORA_LANES_OPT}
                     ${VELMORA_LANES_FILECHECK} $<TARGET_FILE:hostgpu_lanes_checked> ${CMAKE_SOURCE_DIR}/hostgpu/include ${input})
    set_tests_properties(lanes.pass.${name} PROPERTIES LABELS unit)
  endforeach()
  # The same kernel file compiled twice gives the same object: the n-body kernels, and the
  # ports' table for its many cuts and carried values.
  add_test(NAME lanes.pass.same_object
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/lanes/same_object.sh ${VELMORA_KERNEL_CLANG} $<TARGET_FILE:hostgpu_lanes>
                   "${VELMORA_LANES_FLAGS}" "${CMAKE_SOURCE_DIR}/hostgpu/include;${CMAKE_SOURCE_DIR}"
                   ${CMAKE_SOURCE_DIR}/nbody/velmoracuda.cu ${CMAKE_SOURCE_DIR}/tests/unit/lanes_ports_kernels.cu)
  set_tests_properties(lanes.pass.same_object PROPERTIES LABELS unit)
endfunction()
