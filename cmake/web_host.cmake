# The web host and the page's module, included from src/CMakeLists.txt in the
# web build. The build writes oldintro.js and oldintro.wasm beside web/index.html.
add_executable(oldintro-web ${PROJECT_SOURCE_DIR}/apps/oldintro_web.cpp hosts/web/web_host.cpp)
target_link_libraries(oldintro-web PRIVATE oldintro_screen oldintro_keys oldintro_intro)
set_target_properties(oldintro-web PROPERTIES OUTPUT_NAME oldintro SUFFIX .js)
target_link_options(oldintro-web PRIVATE
  -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536
  # The chip and the player never wait: left as they are, not made to unwind.
  "-sASYNCIFY_REMOVE=[\"OPL3_*\",\"CNemuopl::*\",\"ChscPlayer::*\",\"pc::runAudio*\"]"
  -sMODULARIZE=1 -sEXPORT_NAME=OldIntro -sENVIRONMENT=web
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=16777216
  -sFILESYSTEM=0 -sEXIT_RUNTIME=0)
set(_web ${PROJECT_SOURCE_DIR}/web)
add_custom_command(TARGET oldintro-web POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE_DIR:oldintro-web>/oldintro.js $<TARGET_FILE_DIR:oldintro-web>/oldintro.wasm ${_web}/
  COMMENT "Writing oldintro.js and oldintro.wasm into web/")
# EM_ASM's JavaScript names its arguments $0, $1, ...
set_source_files_properties(hosts/web/web_host.cpp ${PROJECT_SOURCE_DIR}/apps/oldintro_web.cpp
  PROPERTIES COMPILE_OPTIONS -Wno-dollar-in-identifier-extension)
# The scaler's blends over whole rows in wasm's 128-bit lanes (every browser
# of the last years has them).
set_source_files_properties(hosts/screen/monitor.cpp PROPERTIES COMPILE_OPTIONS -msimd128)

# The chip's cost in wasm, for scripts/bench-web (run with node, not served).
add_executable(oldintro-web-chip-bench ${PROJECT_SOURCE_DIR}/bench/web_chip.cpp)
target_link_libraries(oldintro-web-chip-bench PRIVATE oldintro_intro)
target_link_options(oldintro-web-chip-bench PRIVATE -sSINGLE_FILE=1 -sENVIRONMENT=node -sALLOW_MEMORY_GROWTH=1)
