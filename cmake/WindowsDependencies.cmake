# The libraries of the Windows build, compiled from Debian's source packages that
# scripts/install-windows-deps.sh fetched (its folder holds deps.cmake, which names them):
#   SQLite::SQLite3  the engine, from the generated single file sqlite3.c, built with the options
#                    of Debian's libsqlite3 so both systems run the same engine
#   tb_jsoncpp       JsonCpp
#   tb_uriparser     uriparser (when deps.cmake names its sources)
#   GTest::gtest, GTest::gtest_main  GoogleTest from /usr/src/googletest (when tests are built)
# Everything else comes from Windows itself.

set(TALLYBOOK_WINDOWS_DEPS "$ENV{TALLYBOOK_WINDOWS_DEPS}" CACHE PATH
    "Folder prepared by scripts/install-windows-deps.sh (empty: its default folders)")
if(TALLYBOOK_WINDOWS_DEPS)
  set(_tb_deps_candidates "${TALLYBOOK_WINDOWS_DEPS}")
else()
  set(_tb_deps_candidates /var/cache/tallybook-windows-deps)
  if(DEFINED ENV{XDG_CACHE_HOME})
    list(APPEND _tb_deps_candidates "$ENV{XDG_CACHE_HOME}/tallybook-windows-deps")
  endif()
  list(APPEND _tb_deps_candidates "$ENV{HOME}/.cache/tallybook-windows-deps")
endif()
unset(_tb_deps_file)
foreach(candidate IN LISTS _tb_deps_candidates)
  if(NOT _tb_deps_file AND EXISTS "${candidate}/deps.cmake")
    set(_tb_deps_file "${candidate}/deps.cmake")
  endif()
endforeach()
if(NOT _tb_deps_file)
  message(FATAL_ERROR "No prepared Windows dependencies in ${_tb_deps_candidates}: "
                      "run scripts/install-windows-deps.sh first")
endif()
include("${_tb_deps_file}")

# SQLite: Debian's build options (debian/rules and its configure switches); the options the
# platform decides itself (mutex implementation, intrinsics) follow from the target.
add_library(tb_sqlite3 STATIC "${TALLYBOOK_SQLITE_AMALGAMATION_DIR}/sqlite3.c")
target_include_directories(tb_sqlite3 SYSTEM PUBLIC "${TALLYBOOK_SQLITE_AMALGAMATION_DIR}")
target_compile_definitions(tb_sqlite3 PRIVATE
  SQLITE_THREADSAFE=1
  SQLITE_SECURE_DELETE
  SQLITE_ENABLE_COLUMN_METADATA
  SQLITE_ENABLE_FTS3
  SQLITE_ENABLE_FTS3_PARENTHESIS
  SQLITE_ENABLE_FTS3_TOKENIZER=1
  SQLITE_ENABLE_FTS4
  SQLITE_ENABLE_FTS5
  SQLITE_ENABLE_RTREE=1
  SQLITE_SOUNDEX=1
  SQLITE_ENABLE_UNLOCK_NOTIFY
  SQLITE_OMIT_LOOKASIDE=1
  SQLITE_ENABLE_DBSTAT_VTAB
  SQLITE_ALLOW_ROWID_IN_VIEW
  SQLITE_ENABLE_UPDATE_DELETE_LIMIT=1
  SQLITE_ENABLE_LOAD_EXTENSION
  SQLITE_ENABLE_MATH_FUNCTIONS
  SQLITE_LIKE_DOESNT_MATCH_BLOBS
  SQLITE_USE_URI=1
  SQLITE_MAX_SCHEMA_RETRY=25
  SQLITE_ENABLE_PREUPDATE_HOOK
  SQLITE_ENABLE_SESSION
  SQLITE_ENABLE_STMTVTAB
  SQLITE_MAX_VARIABLE_NUMBER=250000
  SQLITE_TEMP_STORE=1)
target_compile_options(tb_sqlite3 PRIVATE -O2 -fno-strict-aliasing -w)
add_library(SQLite::SQLite3 ALIAS tb_sqlite3)

# JsonCpp: its three sources, as a static library.
set(_tb_json "${TALLYBOOK_JSONCPP_SOURCE_DIR}")
add_library(tb_jsoncpp STATIC
  "${_tb_json}/src/lib_json/json_reader.cpp"
  "${_tb_json}/src/lib_json/json_value.cpp"
  "${_tb_json}/src/lib_json/json_writer.cpp")
target_include_directories(tb_jsoncpp SYSTEM PUBLIC "${_tb_json}/include")
target_include_directories(tb_jsoncpp PRIVATE "${_tb_json}/src/lib_json")
target_compile_options(tb_jsoncpp PRIVATE -w)

# uriparser: its C sources as a static library, with the configuration header its own build writes.
if(TALLYBOOK_URIPARSER_SOURCE_DIR AND EXISTS "${TALLYBOOK_URIPARSER_SOURCE_DIR}/src/UriParse.c")
  file(GLOB _tb_uri_sources "${TALLYBOOK_URIPARSER_SOURCE_DIR}/src/*.c")
  set(_tb_uri_config "${CMAKE_BINARY_DIR}/uriparser-config")
  file(WRITE "${_tb_uri_config}/UriConfig.h"
       "#ifndef URI_CONFIG_H\n#define URI_CONFIG_H 1\n#define PACKAGE_VERSION \"debian\"\n#define HAVE_WPRINTF\n#endif\n")
  add_library(tb_uriparser STATIC ${_tb_uri_sources})
  target_include_directories(tb_uriparser SYSTEM PUBLIC "${TALLYBOOK_URIPARSER_SOURCE_DIR}/include")
  target_include_directories(tb_uriparser PRIVATE "${_tb_uri_config}" "${TALLYBOOK_URIPARSER_SOURCE_DIR}/src")
  target_compile_definitions(tb_uriparser PUBLIC URI_STATIC_BUILD PRIVATE URI_LIBRARY_BUILD)
  target_compile_options(tb_uriparser PRIVATE -w)
endif()

if(TALLYBOOK_TESTS)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory("${TALLYBOOK_GOOGLETEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()
