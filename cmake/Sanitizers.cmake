# One clang build serves the sanitizer suite and the fuzz targets (build-asan/, scripts/clang-build):
# everything is compiled once with ASan + UBSan, and with ZELKOR_FUZZ also with libFuzzer's
# coverage hooks, which cost the tests little; only the fuzz targets link libFuzzer's main.
if(ZELKOR_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ZELKOR_FUZZ needs clang (CXX=clang++)")
endif()

if(ZELKOR_SANITIZE OR ZELKOR_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(ZELKOR_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
