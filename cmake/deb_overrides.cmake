# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged files of the Debian
# package: lintian's overrides belong to the package only, never to
# `make install`.
set(dir "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/lintian/overrides")
file(MAKE_DIRECTORY "${dir}")
file(COPY_FILE "${MESFIT_SOURCE_DIR}/packaging/lintian-overrides" "${dir}/mesfit")
