# Read by cpack each time it makes a package, so the tools it needs are looked for then, not
# when the build was configured: installing dpkg-dev and file later is enough.
find_program(WRNIDX_DPKG_SHLIBDEPS_NOW dpkg-shlibdeps)
find_program(WRNIDX_FILE_NOW file)
if(WRNIDX_DPKG_SHLIBDEPS_NOW AND WRNIDX_FILE_NOW)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(WARNING "dpkg-shlibdeps (Debian: dpkg-dev) or file is missing: the package names "
    "no library it needs")
endif()
