# The web build (emscripten): AdPlug's HSC replayer and Nuked OPL3 core, with
# the parts of libbinio they read through, compiled from Debian's source
# packages that scripts/web-setup unpacks into the build folder.
set(OLDINTRO_WEB_DEPS ${CMAKE_BINARY_DIR}/deps CACHE PATH "Unpacked adplug, libbinio, libpng and zlib source packages")
# The folder a source package unpacked into (not its tarballs or .dsc), which
# must hold FILE.
function(oldintro_web_source var package file)
  file(GLOB _dir LIST_DIRECTORIES true ${OLDINTRO_WEB_DEPS}/${package}-*)
  list(FILTER _dir EXCLUDE REGEX "\\.(xz|gz|bz2|dsc)$")
  if(NOT EXISTS "${_dir}/${file}")
    message(FATAL_ERROR "the ${package} sources are missing in ${OLDINTRO_WEB_DEPS}: run ./scripts/web-setup")
  endif()
  set(${var} ${_dir} PARENT_SCOPE)
endfunction()
oldintro_web_source(_adplug_dir adplug src/hsc.cpp)
oldintro_web_source(_binio_dir libbinio src/binio.h.in)

# binio.h as Debian's own build configures it, but without iostream wrappers.
set(_include ${CMAKE_BINARY_DIR}/deps-include)
file(READ ${_binio_dir}/src/binio.h.in _binio_h)
foreach(_pair "ENABLE_STRING@;1" "ENABLE_IOSTREAM@;0" "ISO_STDLIB@;1" "WITH_MATH@;1"
              "TYPE_INT@;long long" "TYPE_FLOAT@;long double")
  list(GET _pair 0 _key)
  list(GET _pair 1 _value)
  string(REPLACE "@${_key}" "${_value}" _binio_h "${_binio_h}")
endforeach()
file(WRITE ${_include}/binio.h "${_binio_h}")
file(MAKE_DIRECTORY ${_include}/adplug)
file(GLOB _adplug_headers ${_adplug_dir}/src/*.h)
file(COPY ${_adplug_headers} DESTINATION ${_include}/adplug)
# The player base class points at AdPlug's song database, which lives with the
# table of all its players; only the HSC player is linked, without a database.
file(WRITE ${CMAKE_BINARY_DIR}/adplug_database.cpp
  "#include <adplug/adplug.h>\nCAdPlugDatabase* CAdPlug::database = nullptr;\n")

add_library(oldintro_adplug STATIC
  ${_adplug_dir}/src/hsc.cpp ${_adplug_dir}/src/player.cpp ${_adplug_dir}/src/fprovide.cpp
  ${_adplug_dir}/src/nemuopl.cpp ${_adplug_dir}/src/nukedopl.c ${_adplug_dir}/src/debug.c
  ${_binio_dir}/src/binio.cpp ${_binio_dir}/src/binstr.cpp ${_binio_dir}/src/binfile.cpp
  ${CMAKE_BINARY_DIR}/adplug_database.cpp)
target_include_directories(oldintro_adplug SYSTEM PUBLIC ${_include} ${_include}/adplug ${_binio_dir}/src)
# As AdPlug's configure sets it for systems without stricmp.
target_compile_options(oldintro_adplug PRIVATE -w -Dstricmp=strcasecmp)
set_target_properties(oldintro_adplug PROPERTIES CXX_STANDARD 11)
set(OLDINTRO_ADPLUG oldintro_adplug)

# libpng and zlib from Debian's source packages: the page's screenshot is the
# capture's PNG, byte for byte, so it is made by the same libraries.
oldintro_web_source(_png_dir libpng1.6 png.h)
oldintro_web_source(_zlib_dir zlib zlib.h)
# libpng's own configuration, less what an RGB image written through a
# callback never uses (reading, stdio, the ancillary chunks, colour spaces,
# text, interlacing, the other transforms): the page's module stays small.
file(READ ${_png_dir}/scripts/pnglibconf.h.prebuilt _pnglibconf)
foreach(_feature
    "[A-Z_]*READ[A-Z_0-9]*" "SIMPLIFIED_[A-Z_]*" "(WRITE_)?(bKGD|cHRM|eXIf|gAMA|hIST|iCCP|iTXt|oFFs|pCAL|pHYs|sBIT|sCAL|sPLT|sRGB|tEXt|tIME|tRNS|zTXt)"
    "TEXT" "WRITE_TEXT" "COLORSPACE" "GAMMA" "STDIO" "CONSOLE_IO" "WRITE_ANCILLARY_CHUNKS" "WRITE_COMPRESSED_TEXT"
    "WRITE_CUSTOMIZE_ZTXT_COMPRESSION" "WRITE_INTERLACING" "(WRITE_|SAVE_|SET_|STORE_)?UNKNOWN_CHUNKS" "USER_CHUNKS"
    "HANDLE_AS_UNKNOWN" "MNG_FEATURES" "(WRITE_)?16BIT" "CONVERT_tIME" "TIME_RFC1123" "INCH_CONVERSIONS"
    "USER_TRANSFORM_[A-Z_]*" "WRITE_USER_TRANSFORM" "INFO_IMAGE" "WRITE_WEIGHTED_FILTER" "WRITE_INVERT(_ALPHA)?"
    "WRITE_PACK(SWAP)?" "WRITE_SHIFT" "WRITE_SWAP(_ALPHA)?" "FORMAT_AFIRST" "FORMAT_BGR" "BUILD_GRAYSCALE_PALETTE"
    "(WRITE_)?GET_PALETTE_MAX" "(WRITE_)?CHECK_FOR_INVALID_INDEX" "EASY_ACCESS")
  string(REGEX REPLACE "#define PNG_${_feature}_SUPPORTED
" "" _pnglibconf "${_pnglibconf}")
endforeach()
file(WRITE ${_include}/pnglibconf.h "${_pnglibconf}")
set(_zlib_sources)
foreach(_file adler32 compress crc32 deflate trees zutil inflate inftrees inffast)
  list(APPEND _zlib_sources ${_zlib_dir}/${_file}.c)
endforeach()
set(_png_sources)
foreach(_file png pngerror pngget pngmem pngset pngtrans pngwio pngwrite pngwtran pngwutil)
  list(APPEND _png_sources ${_png_dir}/${_file}.c)
endforeach()
add_library(oldintro_png STATIC ${_zlib_sources} ${_png_sources})
target_include_directories(oldintro_png SYSTEM PUBLIC ${_png_dir} ${_zlib_dir} ${_include})
# Small before fast: a screenshot now and then. Without the CRC's braided
# tables (the same CRCs, a byte at a time).
target_compile_options(oldintro_png PRIVATE -w -Oz)
target_compile_definitions(oldintro_png PRIVATE Z_TESTW=)
