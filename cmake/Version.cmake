# The version a build calls itself. In a release tarball (no .git) it is the project's
# version; in a git checkout whose HEAD is not tagged vVERSION it is
# VERSION+gitYYYYMMDD.HHMMSS.HASH, from the commit's date and time (UTC) and abbreviated
# hash, so that each commit builds as a newer version than the one before, and the same
# commit always as the same version.

# Sets OUT to the version of the source in SOURCE_DIR whose release version is BASE, and
# OUT_DEPENDS to the git files whose change changes it (empty outside a checkout).
function(magicpacket_version base source_dir out out_depends)
  set(version ${base})
  set(depends)
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS ${source_dir}/.git)
    execute_process(COMMAND ${GIT_EXECUTABLE} describe --tags --exact-match --match v${base} HEAD
      WORKING_DIRECTORY ${source_dir} RESULT_VARIABLE tagged OUTPUT_QUIET ERROR_QUIET)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env TZ=UTC
              ${GIT_EXECUTABLE} log -1 --format=%cd.%h --abbrev=7 --date=format-local:%Y%m%d.%H%M%S
      WORKING_DIRECTORY ${source_dir} RESULT_VARIABLE failed
      OUTPUT_VARIABLE stamp OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT tagged EQUAL 0 AND failed EQUAL 0 AND stamp MATCHES "^[0-9]+\\.[0-9]+\\.[0-9a-f]+$")
      set(version ${base}+git${stamp})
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

