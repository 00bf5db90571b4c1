# The version in one place (project(VERSION) feeds --version, the manual page
# and the package names), the install layout, and the Debian package (CPack).

configure_file("${PROJECT_SOURCE_DIR}/src/main/kivo_version.h.in"
               "${PROJECT_BINARY_DIR}/generated/kivo_version.h" @ONLY)
target_include_directories(kivo_platform PUBLIC "${PROJECT_BINARY_DIR}/generated")

include(GNUInstallDirs)
install(TARGETS kivo RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(WIN32)
  return()
endif()

# The manual page and the changelog, gzipped without a time stamp so that the
# same sources make the same package.
set(kivo_docs "${PROJECT_BINARY_DIR}/docs")
configure_file("${PROJECT_SOURCE_DIR}/doc/kivo.1.in" "${kivo_docs}/kivo.1" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/packaging/changelog.in" "${kivo_docs}/changelog" @ONLY)
add_custom_command(
  OUTPUT "${kivo_docs}/kivo.1.gz" "${kivo_docs}/changelog.gz"
  COMMAND gzip -9 -n -f -k "${kivo_docs}/kivo.1"
  COMMAND gzip -9 -n -f -k "${kivo_docs}/changelog"
  DEPENDS "${kivo_docs}/kivo.1" "${kivo_docs}/changelog"
  COMMENT "Compressing the manual page and the changelog")
add_custom_target(kivo_docs ALL DEPENDS "${kivo_docs}/kivo.1.gz" "${kivo_docs}/changelog.gz")

install(FILES "${kivo_docs}/kivo.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/completions/kivo.bash"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" RENAME kivo)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/completions/_kivo"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/completions/kivo.fish"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${PROJECT_SOURCE_DIR}/README.md"
              "${kivo_docs}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kivo)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Kivo developers <kivo@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "keep safe copies of the local-only files of folders and git working trees")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries it links (libsqlite3, libssl, libsodium, libsecret, ...) are
# found by dpkg-shlibdeps; git is started as a program.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS git)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Kivo keeps what version control does not carry and a fresh clone would not
bring back: untracked and ignored files such as local settings, keys, data
and build inputs. Each backup run copies them into one archive folder,
optionally encrypted per file (Argon2id and AES-256-GCM), and records every
session in a SQLite catalog; files come back with a restore.")
include(CPack)
