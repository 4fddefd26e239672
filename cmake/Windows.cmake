# The Windows build, included by the top-level CMakeLists.txt when the toolchain targets Windows.
# Third-party code comes from Debian: TinyXML and inih as their source packages (unpacked by
# scripts/install-windows-deps.sh), spdlog and {fmt} as headers, GoogleTest from /usr/src.

set(NETINFO_THIRD_PARTY "${CMAKE_BINARY_DIR}/third_party" CACHE PATH
  "Where scripts/install-windows-deps.sh unpacked the Debian sources of TinyXML and inih")
file(GLOB NETINFO_TINYXML_SOURCE LIST_DIRECTORIES true "${NETINFO_THIRD_PARTY}/tinyxml-*")
file(GLOB NETINFO_INIH_SOURCE LIST_DIRECTORIES true "${NETINFO_THIRD_PARTY}/libinih-*")
list(FILTER NETINFO_TINYXML_SOURCE INCLUDE REGEX "/tinyxml-[^/]*$")
list(FILTER NETINFO_INIH_SOURCE INCLUDE REGEX "/libinih-[^/]*$")
if(NOT NETINFO_TINYXML_SOURCE OR NOT NETINFO_INIH_SOURCE)
  message(FATAL_ERROR "No TinyXML or inih sources in ${NETINFO_THIRD_PARTY}: run scripts/install-windows-deps.sh")
endif()

# DLLs beside the programs, where the loader looks first.
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The runtime's localtime_r; Vista's interface table calls. time_t stays msvcrt's 32-bit one
# here: winpthreads and the prebuilt libstdc++ take struct timespec with it (a 64-bit one made a
# 1.5 s sleep last 1 s); the module's time helpers alone use the 64-bit calls.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0600)
# The GCC runtime, libstdc++ and winpthreads built in: the DLLs import only the system's own.
add_link_options(-static)

# Debian's spdlog and {fmt} headers on their own: /usr/include as a whole would put glibc's
# headers before mingw's.
set(NETINFO_DEBIAN_HEADERS ${CMAKE_BINARY_DIR}/debian-headers)
file(MAKE_DIRECTORY ${NETINFO_DEBIAN_HEADERS})
foreach(dir spdlog fmt)
  if(NOT EXISTS ${NETINFO_DEBIAN_HEADERS}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${NETINFO_DEBIAN_HEADERS}/${dir} SYMBOLIC)
  endif()
endforeach()
add_library(spdlog_headers INTERFACE)
target_include_directories(spdlog_headers SYSTEM INTERFACE ${NETINFO_DEBIAN_HEADERS})
target_compile_definitions(spdlog_headers INTERFACE FMT_HEADER_ONLY)

add_library(tinyxml STATIC ${NETINFO_TINYXML_SOURCE}/tinyxml.cpp ${NETINFO_TINYXML_SOURCE}/tinyxmlparser.cpp
  ${NETINFO_TINYXML_SOURCE}/tinyxmlerror.cpp ${NETINFO_TINYXML_SOURCE}/tinystr.cpp)
target_include_directories(tinyxml SYSTEM PUBLIC ${NETINFO_TINYXML_SOURCE})
# Debian's build: the standard library's strings.
target_compile_definitions(tinyxml PUBLIC TIXML_USE_STL)
target_compile_options(tinyxml PRIVATE -w)
set(NETINFO_TINYXML tinyxml)

add_library(inih STATIC ${NETINFO_INIH_SOURCE}/ini.c)
target_include_directories(inih SYSTEM PUBLIC ${NETINFO_INIH_SOURCE})
target_compile_options(inih PRIVATE -w)

add_subdirectory(src/host/windows)
add_subdirectory(src/NetInfoSrvPlugin)

include(CTest)
if(BUILD_TESTING)
  set(NETINFO_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
  add_library(gtest STATIC ${NETINFO_GTEST_SOURCE}/googletest/src/gtest-all.cc)
  target_include_directories(gtest SYSTEM PUBLIC ${NETINFO_GTEST_SOURCE}/googletest/include
    PRIVATE ${NETINFO_GTEST_SOURCE}/googletest)
  add_library(gmock STATIC ${NETINFO_GTEST_SOURCE}/googlemock/src/gmock-all.cc)
  target_include_directories(gmock SYSTEM PUBLIC ${NETINFO_GTEST_SOURCE}/googlemock/include
    PRIVATE ${NETINFO_GTEST_SOURCE}/googlemock)
  target_link_libraries(gmock PUBLIC gtest)
  add_library(gtest_main STATIC ${NETINFO_GTEST_SOURCE}/googletest/src/gtest_main.cc)
  target_link_libraries(gtest_main PUBLIC gtest)
  foreach(target gtest gmock gtest_main)
    add_library(GTest::${target} ALIAS ${target})
  endforeach()
  add_subdirectory(tests/windows)
endif()
