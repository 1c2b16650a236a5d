# Build-speed settings: unity builds, a ccache that hits across clones in
# different folders, and the mold linker.
set(CMAKE_UNITY_BUILD ON CACHE BOOL "Unity build")
set(CMAKE_UNITY_BUILD_BATCH_SIZE 16 CACHE STRING "Unity batch size")

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(tarnwick_launcher ${CMAKE_COMMAND} -E env
    CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
    CCACHE_NOHASHDIR=1
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${tarnwick_launcher})
endif()
# Unity files include sources by absolute path; keep __FILE__ and debug info
# independent of the clone's folder.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)

find_program(MOLD_PROGRAM mold)
if(MOLD_PROGRAM)
  add_link_options(-fuse-ld=mold)
endif()
