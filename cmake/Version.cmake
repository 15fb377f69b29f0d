# The version a build calls itself. In a release tarball (no .git) it is the project's
# version; in a git checkout whose HEAD is not tagged vVERSION it is
# VERSION~gitYYYYMMDD.HHMMSS.HASH, from the commit's date and time (UTC) and abbreviated
# hash, so that each commit builds as a newer version than the one before, the same commit
# always as the same version, and every snapshot as an older version than the release it
# leads to (dpkg sorts '~' before anything, even the end: 1.0.0~git... < 1.0.0).
#
# A checkout whose commit git cannot read (git missing, or a checkout that git refuses, as
# it refuses one owned by another user: "dubious ownership") stops the configuration with
# git's reason: it would otherwise build as the release, which it is not.

# Sets OUT to the version of the source in SOURCE_DIR whose release version is BASE, and
# OUT_DEPENDS to the git files whose change changes it (empty outside a checkout).
function(magicpacket_version base source_dir out out_depends)
  set(version ${base})
  set(depends)
  if(EXISTS ${source_dir}/.git)
    find_package(Git QUIET)
    if(NOT GIT_FOUND)
      message(FATAL_ERROR "${source_dir} is a git checkout, and git, which reads the commit "
        "that names this build's version, is not installed: install it (Debian package git), "
        "or build from a release tarball")
    endif()
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env TZ=UTC
              ${GIT_EXECUTABLE} log -1 --format=%cd.%h --abbrev=7 --date=format-local:%Y%m%d.%H%M%S
      WORKING_DIRECTORY ${source_dir} RESULT_VARIABLE failed
      OUTPUT_VARIABLE stamp OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_VARIABLE why ERROR_STRIP_TRAILING_WHITESPACE)
    if(NOT failed EQUAL 0 OR NOT stamp MATCHES "^[0-9]+\\.[0-9]+\\.[0-9a-f]+$")
      message(FATAL_ERROR "git cannot read the commit of ${source_dir}, which names this "
        "build's version (${base}~git and the commit's time and hash); git says:\n${why}")
    endif()
    execute_process(COMMAND ${GIT_EXECUTABLE} describe --tags --exact-match --match v${base} HEAD
      WORKING_DIRECTORY ${source_dir} RESULT_VARIABLE tagged OUTPUT_QUIET ERROR_QUIET)
    if(NOT tagged EQUAL 0)
      set(version ${base}~git${stamp})
    endif()
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-path logs/HEAD
      WORKING_DIRECTORY ${source_dir} OUTPUT_VARIABLE head_log
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(head_log AND EXISTS ${head_log})
      list(APPEND depends ${head_log})
    endif()
  endif()
  set(${out} ${version} PARENT_SCOPE)
  set(${out_depends} ${depends} PARENT_SCOPE)
endfunction()
