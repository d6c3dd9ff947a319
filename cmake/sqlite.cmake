# SQLite from the amalgamation that scripts/bootstrap places in .deps/sqlite.
set(ORVANTA_SQLITE_DIR ${CMAKE_SOURCE_DIR}/.deps/sqlite)
if(NOT EXISTS ${ORVANTA_SQLITE_DIR}/sqlite3.c)
  message(FATAL_ERROR "The SQLite amalgamation is missing: run scripts/bootstrap first.")
endif()
# ORVANTA_SQLITE_ARCHIVE names an archive of the amalgamation that another build
# folder of the same checkout compiled (scripts/test gives the sanitiser build the
# plain build's): SQLite is then linked as it is, like the system's libraries,
# instead of compiled a second time with the build's own flags.
set(ORVANTA_SQLITE_ARCHIVE "" CACHE FILEPATH "A compiled liborvanta_sqlite3.a to link instead of compiling one")
if(ORVANTA_SQLITE_ARCHIVE)
  add_library(orvanta_sqlite3 STATIC IMPORTED GLOBAL)
  set_target_properties(orvanta_sqlite3 PROPERTIES IMPORTED_LOCATION ${ORVANTA_SQLITE_ARCHIVE})
  target_include_directories(orvanta_sqlite3 SYSTEM INTERFACE ${ORVANTA_SQLITE_DIR})
  target_link_libraries(orvanta_sqlite3 INTERFACE Threads::Threads ${CMAKE_DL_LIBS} m)
else()
  add_library(orvanta_sqlite3 STATIC ${ORVANTA_SQLITE_DIR}/sqlite3.c)
  target_include_directories(orvanta_sqlite3 SYSTEM PUBLIC ${ORVANTA_SQLITE_DIR})
  target_compile_definitions(orvanta_sqlite3 PRIVATE
    SQLITE_ENABLE_FTS5 SQLITE_THREADSAFE=1 SQLITE_DEFAULT_FOREIGN_KEYS=0
    SQLITE_DQS=0 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DEFAULT_WAL_SYNCHRONOUS=1
    SQLITE_DEFAULT_PCACHE_INITSZ=0)
  target_compile_options(orvanta_sqlite3 PRIVATE -w)
  target_link_libraries(orvanta_sqlite3 PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
endif()
add_library(SQLite::sqlite3 ALIAS orvanta_sqlite3)
