# Included by the top-level CMakeLists.txt when ZELVIK_FUZZ is ON: builds the
# libraries under test with coverage instrumentation and each
# bench/fuzz/<name>_fuzz.cpp as one libFuzzer program. Run through
# bench/fuzz.sh.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ZELVIK_FUZZ needs clang (configure with CC=clang CXX=clang++)")
endif()
if(NOT ZELVIK_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ZELVIK_FUZZ brings its own sanitizers; leave ZELVIK_SANITIZE empty")
endif()

# Every undefined-behaviour report stops the run, so libFuzzer records it as
# a crash with its input.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

find_package(Qt6 REQUIRED COMPONENTS Core)

add_subdirectory(src/platform)
add_subdirectory(src/support)
add_subdirectory(src/comport)
add_subdirectory(src/session)

set(ZV_FUZZ_DIR ${PROJECT_SOURCE_DIR}/bench/fuzz)

function(zv_add_fuzz name)
  add_executable(${name} ${ZV_FUZZ_DIR}/${name}.cpp ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

zv_add_fuzz(intconv_fuzz)
target_link_libraries(intconv_fuzz PRIVATE zv_system)

zv_add_fuzz(ringbuffer_fuzz)
target_link_libraries(ringbuffer_fuzz PRIVATE zv_support zv_system)

zv_add_fuzz(dcb_fuzz)
target_link_libraries(dcb_fuzz PRIVATE zv_comport zv_support zv_ports zv_serial zv_system)

# The dump formatter lives in the window's library; only its two Qt-Core
# sources are built here, not the window.
zv_add_fuzz(dumpline_fuzz ${PROJECT_SOURCE_DIR}/src/app/DumpLine.cpp
            ${PROJECT_SOURCE_DIR}/src/app/ByteText.cpp)
target_link_libraries(dumpline_fuzz PRIVATE zv_system Qt6::Core)

zv_add_fuzz(portmap_fuzz)
target_link_libraries(portmap_fuzz PRIVATE zv_ports zv_serial zv_system)

zv_add_fuzz(capturereader_fuzz)
target_link_libraries(capturereader_fuzz PRIVATE zv_session)

# The telnet layer and the com-port option of remote ports, fed a server's
# stream.
zv_add_fuzz(telnet_fuzz)
target_link_libraries(telnet_fuzz PRIVATE zv_serial zv_system)
