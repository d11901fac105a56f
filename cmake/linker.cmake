# LLVM's linker where it is installed: the test executables carry a few hundred megabytes of debug
# information each, and lld links them several times faster than the GNU linker.
option(MIREVANE_LLD "Link with lld when it is installed" ON)
if(MIREVANE_LLD)
  find_program(MIREVANE_LLD_PROGRAM ld.lld)
  if(MIREVANE_LLD_PROGRAM)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
