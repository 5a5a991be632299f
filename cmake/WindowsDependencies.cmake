# The libraries of the Windows build, compiled from Debian's source packages that
# scripts/install-windows-deps.sh fetched (its folder holds deps.cmake, which names them):
#   SQLite::SQLite3  the engine, from the generated single file sqlite3.c, built with the options
#                    of Debian's libsqlite3 so both systems run the same engine
#   tb_jsoncpp       JsonCpp
#   Boost::headers   Debian's Boost headers (Boost.URL is compiled from them, see src/platform)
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

# Boost: Debian's headers (libboost1.81-dev) are plain C++ and serve the Windows build as they
# are, but /usr/include itself must not be searched: its C library and system headers would stand
# in for mingw-w64's. A folder of the build tree holds only a link to the boost folder.
set(TALLYBOOK_BOOST_HEADERS "/usr/include/boost" CACHE PATH "Debian's Boost headers (libboost1.81-dev)")
set(_tb_boost_version_file "${TALLYBOOK_BOOST_HEADERS}/version.hpp")
if(NOT EXISTS "${_tb_boost_version_file}" OR NOT EXISTS "${TALLYBOOK_BOOST_HEADERS}/url/src.hpp")
  message(FATAL_ERROR "No Boost.URL headers in ${TALLYBOOK_BOOST_HEADERS}: run scripts/install-windows-deps.sh "
                      "(it installs libboost1.81-dev)")
endif()
file(STRINGS "${_tb_boost_version_file}" _tb_boost_version REGEX "^#define BOOST_VERSION [0-9]+")
string(REGEX REPLACE "^#define BOOST_VERSION ([0-9]+).*" "\\1" _tb_boost_version "${_tb_boost_version}")
if(_tb_boost_version LESS 108100)
  message(FATAL_ERROR "Boost ${_tb_boost_version} in ${TALLYBOOK_BOOST_HEADERS}; Boost.URL needs 1.81 (108100)")
endif()
set(_tb_boost_include "${CMAKE_BINARY_DIR}/boost-include")
file(MAKE_DIRECTORY "${_tb_boost_include}")
file(CREATE_LINK "${TALLYBOOK_BOOST_HEADERS}" "${_tb_boost_include}/boost" SYMBOLIC)
add_library(tb_boost_headers INTERFACE)
target_include_directories(tb_boost_headers SYSTEM INTERFACE "${_tb_boost_include}")
add_library(Boost::headers ALIAS tb_boost_headers)

if(TALLYBOOK_TESTS)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory("${TALLYBOOK_GOOGLETEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()
