# The font files built into the program.
#
# orv_toolkit_fonts(TARGET)
#   Embeds the toolkit's own defaults (Noto Sans, Noto Sans Mono, Noto Sans
#   Symbols and Symbols 2 from fonts-noto-core and fonts-noto-mono) as
#   "embedded/ui_fonts.h".
#
# orv_app_fonts(TARGET)
#   Embeds the application's fonts that no other library embeds already, as
#   "embedded/app_fonts.h": Inter Italic (fonts-inter) and the Phosphor 2.1
#   icon fonts, regular and fill. Inter Regular, Inter SemiBold, Noto Sans
#   CJK and Noto Sans Hebrew, Devanagari and Arabic are taken from the
#   overlay library's embedded files (orv-overlay).
#
# Phosphor is not packaged by Debian: it comes from the npm package
# @phosphor-icons/web 2.1.2, fetched once with `npm pack` into a cache folder
# outside the source tree and accepted only when its SHA-512 is the one
# pinned below. Set ORV_PHOSPHOR_TARBALL to use a tarball that is already
# on disk (it is checked against the same value).

set(ORV_PHOSPHOR_VERSION 2.1.2)
set(ORV_PHOSPHOR_SHA512
  acf011f68fdb11ca780b0e0311e6475dffa794608c34690d0d18b3607338ecd2f1cfdbef107a7f4ede8530ad4d71669dcf0fe91433e74411a2fe87d1c9af79f0)
set(ORV_PHOSPHOR_TARBALL "" CACHE FILEPATH "A copy of @phosphor-icons/web ${ORV_PHOSPHOR_VERSION} packed by npm")

function(orv_font_dirs out)
  # The files are read at build time, so they come from the build machine's
  # font packages, also when cross-compiling.
  set(prefixes ${CMAKE_SYSTEM_PREFIX_PATH})
  if(CMAKE_CROSSCOMPILING)
    set(prefixes /usr/local /usr)
  endif()
  set(dirs "")
  foreach(prefix IN LISTS prefixes)
    foreach(sub opentype/inter opentype/noto truetype/noto)
      list(APPEND dirs ${prefix}/share/fonts/${sub})
    endforeach()
  endforeach()
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()

function(orv_cache_dir out)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(base "$ENV{XDG_CACHE_HOME}")
  elseif(CMAKE_HOST_WIN32 AND DEFINED ENV{LOCALAPPDATA})
    file(TO_CMAKE_PATH "$ENV{LOCALAPPDATA}" base)
  else()
    set(base "$ENV{HOME}/.cache")
  endif()
  set(${out} "${base}/orvane" PARENT_SCOPE)
endfunction()

function(orv_check_phosphor tarball out_ok)
  set(ok FALSE)
  if(EXISTS "${tarball}")
    file(SHA512 "${tarball}" actual)
    if(actual STREQUAL ORV_PHOSPHOR_SHA512)
      set(ok TRUE)
    endif()
  endif()
  set(${out_ok} ${ok} PARENT_SCOPE)
endfunction()

# Sets ORV_PHOSPHOR_REGULAR and ORV_PHOSPHOR_FILL in the caller's scope to the
# two extracted TTF files.
function(orv_fetch_phosphor)
  orv_cache_dir(cache)
  set(dir "${cache}/phosphor-${ORV_PHOSPHOR_VERSION}")
  set(tarball "${dir}/phosphor-icons-web-${ORV_PHOSPHOR_VERSION}.tgz")
  if(ORV_PHOSPHOR_TARBALL)
    set(tarball "${ORV_PHOSPHOR_TARBALL}")
  endif()

  orv_check_phosphor("${tarball}" ok)
  if(NOT ok AND NOT ORV_PHOSPHOR_TARBALL)
    find_program(ORV_NPM npm)
    if(NOT ORV_NPM)
      message(FATAL_ERROR "npm is needed once to fetch the Phosphor icon fonts: run scripts/setup")
    endif()
    file(MAKE_DIRECTORY "${dir}")
    file(REMOVE "${tarball}")
    message(STATUS "Fetching @phosphor-icons/web ${ORV_PHOSPHOR_VERSION} into ${dir}")
    execute_process(COMMAND "${ORV_NPM}" pack "@phosphor-icons/web@${ORV_PHOSPHOR_VERSION}" --loglevel=error
      WORKING_DIRECTORY "${dir}" RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE npm_error)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "npm pack @phosphor-icons/web@${ORV_PHOSPHOR_VERSION} failed: ${npm_error}")
    endif()
    orv_check_phosphor("${tarball}" ok)
  endif()
  if(NOT ok)
    message(FATAL_ERROR "${tarball} is not @phosphor-icons/web ${ORV_PHOSPHOR_VERSION}: its SHA-512 differs from the pinned one")
  endif()

  set(fonts "${dir}/extracted")
  set(regular "${fonts}/package/src/regular/Phosphor.ttf")
  set(fill "${fonts}/package/src/fill/Phosphor-Fill.ttf")
  if(NOT EXISTS "${regular}" OR NOT EXISTS "${fill}")
    file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION "${fonts}"
      PATTERNS package/src/regular/Phosphor.ttf package/src/fill/Phosphor-Fill.ttf)
  endif()
  set(ORV_PHOSPHOR_REGULAR "${regular}" PARENT_SCOPE)
  set(ORV_PHOSPHOR_FILL "${fill}" PARENT_SCOPE)
endfunction()

# orv_find_fonts(OUT FILE...)
#   The full paths of the named font files, from the system's font folders.
#   Each is cached as ORV_FONT_<file name>, which can be set to another copy.
function(orv_find_fonts out)
  orv_font_dirs(dirs)
  set(paths "")
  foreach(name IN LISTS ARGN)
    string(MAKE_C_IDENTIFIER "ORV_FONT_${name}" var)
    find_file(${var} ${name} HINTS ${dirs} REQUIRED NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    list(APPEND paths ${${var}})
  endforeach()
  set(${out} ${paths} PARENT_SCOPE)
endfunction()

function(orv_toolkit_fonts target)
  orv_find_fonts(files NotoSans-Regular.ttf NotoSansMono-Regular.ttf NotoSansSymbols-Regular.ttf
    NotoSansSymbols2-Regular.ttf)
  orv_embed(${target} ui_fonts ${files})
endfunction()

function(orv_app_fonts target)
  orv_find_fonts(files Inter-Italic.otf)
  orv_fetch_phosphor()
  orv_embed(${target} app_fonts ${files} ${ORV_PHOSPHOR_REGULAR} ${ORV_PHOSPHOR_FILL})
endfunction()

# orv_text_test_fonts(TARGET)
#   Embeds, for the text engine's tests, fonts beside the toolkit's defaults:
#   Inter Regular and Italic, Noto Sans Hebrew and Arabic, as
#   "embedded/text_test_fonts.h".
function(orv_text_test_fonts target)
  orv_find_fonts(files Inter-Regular.otf Inter-Italic.otf NotoSansHebrew-Regular.ttf NotoSansArabic-Regular.ttf)
  orv_embed(${target} text_test_fonts ${files})
endfunction()
