# Third-party pieces. zlib ships in the manager; everything else here is for
# tests, tools and benchmarks only.

if(OSTREL_WINDOWS)
  # zlib is built from the sources in the build tree when no MinGW zlib exists.
  find_package(ZLIB QUIET)
else()
  find_package(ZLIB REQUIRED)
endif()

# The native build's AES runs on the system's libcrypto (the Windows build
# uses CNG and needs no OpenSSL); tests also use it as a reference.
set(OSTREL_HAVE_OPENSSL FALSE)
if(OSTREL_NATIVE)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  set(OSTREL_HAVE_OPENSSL TRUE)
endif()
if(OSTREL_BUILD_TESTS AND OSTREL_NATIVE)
  find_package(LibXml2 QUIET)
  find_package(Threads REQUIRED)
endif()

if(OSTREL_BUILD_TESTS)
  if(OSTREL_WINDOWS)
    # GoogleTest for the cross build comes from the sources Debian installs.
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL SYSTEM)
    # The googletest sources define the GTest:: aliases themselves.
  else()
    find_package(GTest REQUIRED)
    find_package(benchmark QUIET)
  endif()
endif()
