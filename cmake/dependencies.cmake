# Third-party libraries. The Linux build takes Debian's packages. The Windows build has
# no packaged mingw builds of most of them: header-only libraries come from Debian's
# headers or upstream sources (scripts/fetch_windows_sources.sh), libqrencode is compiled
# here from its upstream source, and the rest is the system's own (see src/platform).

find_package(Threads REQUIRED)

if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  find_package(fmt REQUIRED)
  find_package(nlohmann_json REQUIRED)
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)

  # Debian's cpp-httplib is a compiled library; its pkg-config flags carry the feature
  # defines (OpenSSL, zlib) that the header must see to match it.
  pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  add_library(pelira_httplib INTERFACE)
  target_link_libraries(pelira_httplib INTERFACE PkgConfig::CPP_HTTPLIB)

  pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
  add_library(pelira_qrencode INTERFACE)
  target_link_libraries(pelira_qrencode INTERFACE PkgConfig::QRENCODE)
  return()
endif()

set(PELIRA_THIRD_PARTY_SOURCES ${PROJECT_SOURCE_DIR}/.deps/sources)
set(pelira_third_party_dir ${PROJECT_BINARY_DIR}/third_party)

# Debian's header-only {fmt} and nlohmann/json, seen through a folder of their own so
# that the host's /usr/include never reaches the cross compiler.
set(pelira_host_headers ${pelira_third_party_dir}/host-headers)
file(MAKE_DIRECTORY ${pelira_host_headers})
foreach(lib fmt nlohmann)
  if(NOT EXISTS /usr/include/${lib})
    message(FATAL_ERROR "/usr/include/${lib} is missing: run scripts/setup.sh")
  endif()
  file(CREATE_LINK /usr/include/${lib} ${pelira_host_headers}/${lib} SYMBOLIC)
endforeach()
add_library(pelira_fmt INTERFACE)
target_include_directories(pelira_fmt SYSTEM INTERFACE ${pelira_host_headers})
target_compile_definitions(pelira_fmt INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS pelira_fmt)
add_library(pelira_json INTERFACE)
target_include_directories(pelira_json SYSTEM INTERFACE ${pelira_host_headers})
add_library(nlohmann_json::nlohmann_json ALIAS pelira_json)

function(pelira_unpack archive folder)
  set(tarball ${PELIRA_THIRD_PARTY_SOURCES}/${archive})
  if(NOT EXISTS ${tarball})
    message(FATAL_ERROR "${tarball} is missing: run scripts/fetch_windows_sources.sh")
  endif()
  if(NOT EXISTS ${pelira_third_party_dir}/${folder})
    file(ARCHIVE_EXTRACT INPUT ${tarball} DESTINATION ${pelira_third_party_dir}/unpack)
    file(GLOB unpacked ${pelira_third_party_dir}/unpack/*)
    file(RENAME ${unpacked} ${pelira_third_party_dir}/${folder})
    file(REMOVE_RECURSE ${pelira_third_party_dir}/unpack)
  endif()
endfunction()

# cpp-httplib upstream is a single header; without OpenSSL it speaks plain HTTP only,
# which is all the loopback page server and the demo's file server need.
pelira_unpack(cpp-httplib_0.11.4+ds.orig.tar.xz cpp-httplib)
add_library(pelira_httplib INTERFACE)
target_include_directories(pelira_httplib SYSTEM INTERFACE ${pelira_third_party_dir}/cpp-httplib)
target_link_libraries(pelira_httplib INTERFACE ws2_32 crypt32 ZLIB::ZLIB)
# Compressed answers, as Debian's build has them (the download tests' gzip server).
target_compile_definitions(pelira_httplib INTERFACE CPPHTTPLIB_ZLIB_SUPPORT)

# libqrencode's library part (no command-line tool, no libpng).
pelira_unpack(qrencode_4.1.1.orig.tar.bz2 qrencode)
set(qrencode_dir ${pelira_third_party_dir}/qrencode)
add_library(pelira_qrencode STATIC
            ${qrencode_dir}/qrencode.c ${qrencode_dir}/qrinput.c ${qrencode_dir}/bitstream.c
            ${qrencode_dir}/qrspec.c ${qrencode_dir}/rsecc.c ${qrencode_dir}/split.c
            ${qrencode_dir}/mask.c ${qrencode_dir}/mqrspec.c ${qrencode_dir}/mmask.c)
target_include_directories(pelira_qrencode SYSTEM PUBLIC ${qrencode_dir})
target_compile_definitions(pelira_qrencode PRIVATE STATIC_IN_RELEASE=static HAVE_LIBPTHREAD=1
                           HAVE_STRDUP=1 MAJOR_VERSION=4 MINOR_VERSION=1 MICRO_VERSION=1
                           VERSION="4.1.1")
target_link_libraries(pelira_qrencode PRIVATE Threads::Threads)
# Not our code: its warnings are not ours to fix.
target_compile_options(pelira_qrencode PRIVATE -w)
set_target_properties(pelira_qrencode PROPERTIES COMPILE_WARNING_AS_ERROR OFF)

# zlib from Debian's libz-mingw-w64-dev, linked statically.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
