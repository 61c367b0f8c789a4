# The web host and the page's module, included from src/CMakeLists.txt in the
# web build. The build writes oldintro.js and oldintro.wasm beside web/index.html.
file(GLOB OLDINTRO_WEB_SOURCES CONFIGURE_DEPENDS hosts/web/*.cpp)
list(REMOVE_ITEM OLDINTRO_WEB_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hosts/web/web_screenshot.cpp)
add_executable(oldintro-web ${PROJECT_SOURCE_DIR}/apps/oldintro_web.cpp ${OLDINTRO_WEB_SOURCES})
target_link_libraries(oldintro-web PRIVATE oldintro_realtime oldintro_screen oldintro_keys oldintro_intro)
set_target_properties(oldintro-web PROPERTIES OUTPUT_NAME oldintro SUFFIX .js)
target_link_options(oldintro-web PRIVATE
  -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536
  # The chip and the player never wait: left as they are, not made to unwind.
  "-sASYNCIFY_REMOVE=[\"OPL3_*\",\"CNemuopl::*\",\"ChscPlayer::*\"]"
  -sMODULARIZE=1 -sEXPORT_NAME=OldIntro -sENVIRONMENT=web
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=16777216
  -sFILESYSTEM=0 -sEXIT_RUNTIME=0
  # Text between the page and the module: the pager's lines, the run as run-file text.
  -sEXPORTED_RUNTIME_METHODS=UTF8ToString,stringToUTF8,lengthBytesUTF8,allocateUTF8
  -sEXPORTED_FUNCTIONS=_main,_malloc,_free)
# The screenshot's encoder, a module of its own that the page loads at the
# first screenshot: the capture's PNG encoder with libpng and zlib (web.cmake).
add_library(oldintro_png_encode STATIC hosts/outputs/png_encode.cpp hosts/web/web_screenshot.cpp)
target_link_libraries(oldintro_png_encode PUBLIC oldintro_png oldintro_screen)
target_include_directories(oldintro_png_encode PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
add_executable(oldintro-png ${PROJECT_SOURCE_DIR}/apps/oldintro_png_web.cpp)
target_link_libraries(oldintro-png PRIVATE oldintro_png_encode)
set_target_properties(oldintro-png PROPERTIES OUTPUT_NAME oldintro-png SUFFIX .js)
target_link_options(oldintro-png PRIVATE -sMODULARIZE=1 -sEXPORT_NAME=OldIntroPng -sENVIRONMENT=web
  -sALLOW_MEMORY_GROWTH=1 -sFILESYSTEM=0 -sEXIT_RUNTIME=0 -sEXPORTED_RUNTIME_METHODS=UTF8ToString,HEAPU8)
set_source_files_properties(${PROJECT_SOURCE_DIR}/apps/oldintro_png_web.cpp
  PROPERTIES COMPILE_OPTIONS -Wno-dollar-in-identifier-extension)
set(_web ${PROJECT_SOURCE_DIR}/web)
add_custom_command(TARGET oldintro-png POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE_DIR:oldintro-png>/oldintro-png.js $<TARGET_FILE_DIR:oldintro-png>/oldintro-png.wasm ${_web}/
  COMMENT "Writing oldintro-png.js and oldintro-png.wasm into web/")
add_custom_command(TARGET oldintro-web POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE_DIR:oldintro-web>/oldintro.js $<TARGET_FILE_DIR:oldintro-web>/oldintro.wasm ${_web}/
  COMMENT "Writing oldintro.js and oldintro.wasm into web/")
# The one-file page, to share or open from disk: the page with its script and wasm inside.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(OUTPUT ${_web}/oldintro-standalone.html
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/web_standalone.py ${_web}/index.html
          $<TARGET_FILE_DIR:oldintro-web>/oldintro.js $<TARGET_FILE_DIR:oldintro-web>/oldintro.wasm
          $<TARGET_FILE_DIR:oldintro-png>/oldintro-png.js $<TARGET_FILE_DIR:oldintro-png>/oldintro-png.wasm
          ${_web}/oldintro-standalone.html
  DEPENDS oldintro-web oldintro-png ${_web}/index.html ${PROJECT_SOURCE_DIR}/cmake/web_standalone.py
  COMMENT "Writing web/oldintro-standalone.html")
add_custom_target(oldintro-standalone ALL DEPENDS ${_web}/oldintro-standalone.html)
# EM_ASM's JavaScript names its arguments $0, $1, ...
set_source_files_properties(${OLDINTRO_WEB_SOURCES} ${PROJECT_SOURCE_DIR}/apps/oldintro_web.cpp
  PROPERTIES COMPILE_OPTIONS -Wno-dollar-in-identifier-extension)
# The scaler's blends over whole rows in wasm's 128-bit lanes (every browser
# of the last years has them).
set_source_files_properties(hosts/screen/monitor.cpp PROPERTIES COMPILE_OPTIONS -msimd128)

# The chip's cost in wasm, for scripts/bench-web (run with node, not served).
add_executable(oldintro-web-chip-bench ${PROJECT_SOURCE_DIR}/bench/web_chip.cpp)
target_link_libraries(oldintro-web-chip-bench PRIVATE oldintro_intro)
target_link_options(oldintro-web-chip-bench PRIVATE -sSINGLE_FILE=1 -sENVIRONMENT=node -sALLOW_MEMORY_GROWTH=1)
