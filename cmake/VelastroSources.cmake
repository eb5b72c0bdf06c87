# Source lists by folder. Folders are globbed so that adding a file needs no edit
# here; platform implementations are picked by target system.
set(VX_ROOT ${CMAKE_CURRENT_SOURCE_DIR})

file(GLOB VX_COMMON_SRC    CONFIGURE_DEPENDS ${VX_ROOT}/common/*.cpp)
file(GLOB VX_SCRIPT_SRC    CONFIGURE_DEPENDS ${VX_ROOT}/script/*.cpp)
file(GLOB VX_TRANSFER_SRC  CONFIGURE_DEPENDS ${VX_ROOT}/transfer/*.cpp)
file(GLOB VX_IMAGEFORMAT_SRC CONFIGURE_DEPENDS ${VX_ROOT}/imageformat/*.cpp)
file(GLOB VX_DEVICE_SRC    CONFIGURE_DEPENDS ${VX_ROOT}/device/*.cpp)
file(GLOB VX_APP_SRC       CONFIGURE_DEPENDS ${VX_ROOT}/app/*.cpp)
file(GLOB VX_SIM_SRC       CONFIGURE_DEPENDS ${VX_ROOT}/sim/*.cpp)
file(GLOB VX_PLATFORM_PORTABLE_SRC CONFIGURE_DEPENDS ${VX_ROOT}/platform/*.cpp)

if(WIN32)
  file(GLOB VX_SYS_SRC CONFIGURE_DEPENDS ${VX_ROOT}/platform/win32/sys_*.cpp)
  file(GLOB VX_UI_SRC  CONFIGURE_DEPENDS ${VX_ROOT}/platform/win32/ui_*.cpp)
  file(GLOB VX_REALBUS_SRC CONFIGURE_DEPENDS ${VX_ROOT}/platform/win32/bus_*.cpp)
else()
  file(GLOB VX_SYS_SRC CONFIGURE_DEPENDS ${VX_ROOT}/platform/posix/*.cpp)
  file(GLOB VX_UI_SRC  CONFIGURE_DEPENDS ${VX_ROOT}/platform/headless/*.cpp)
  set(VX_REALBUS_SRC "")
endif()
file(GLOB VX_HEADLESS_SRC CONFIGURE_DEPENDS ${VX_ROOT}/platform/headless/*.cpp)
# The headless model builds its dialogs from the templates kept as data.
list(APPEND VX_HEADLESS_SRC ${VX_ROOT}/resources/dialog_templates.cpp)
if(NOT WIN32)
  list(APPEND VX_UI_SRC ${VX_ROOT}/resources/dialog_templates.cpp)
endif()

# Everything below the ui seam: sys, common, scripts, transfer, devices, the
# dialog logic. The ui and bus implementations are linked in by each program.
add_library(velastro_core STATIC
  ${VX_PLATFORM_PORTABLE_SRC} ${VX_SYS_SRC} ${VX_COMMON_SRC} ${VX_SCRIPT_SRC}
  ${VX_TRANSFER_SRC} ${VX_IMAGEFORMAT_SRC} ${VX_DEVICE_SRC} ${VX_APP_SRC})
target_include_directories(velastro_core PUBLIC ${VX_ROOT})
find_package(Threads REQUIRED)
target_link_libraries(velastro_core PUBLIC Threads::Threads)

# Compressed images: Debian's zstd, zlib and liblzma on Linux; for the Windows
# cross-build, the same libraries built by scripts/windows-deps.sh into
# build/deps-mingw (VX_DEPS_PREFIX). Without them the program refuses
# compressed images with a reason.
if(WIN32 AND NOT VX_DEPS_PREFIX)
  set(VX_DEPS_PREFIX ${VX_ROOT}/build/deps-mingw)
endif()
if(VX_DEPS_PREFIX)
  set(vx_deps_find PATHS ${VX_DEPS_PREFIX}/include ${VX_DEPS_PREFIX}/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
endif()
# Windows links them statically; on Linux the system's shared copies, which
# the package depends on (an embedded copy is what Debian's checks refuse).
set(vx_zstd_a "")
set(vx_z_a "")
set(vx_lzma_a "")
if(WIN32)
  set(vx_zstd_a libzstd.a)
  set(vx_z_a libz.a)
  set(vx_lzma_a liblzma.a)
endif()
find_path(VX_ZSTD_INCLUDE zstd.h ${vx_deps_find})
find_library(VX_ZSTD_LIB NAMES ${vx_zstd_a} zstd ${vx_deps_find})
find_path(VX_ZLIB_INCLUDE zlib.h ${vx_deps_find})
find_library(VX_ZLIB_LIB NAMES ${vx_z_a} z ${vx_deps_find})
find_path(VX_LZMA_INCLUDE lzma.h ${vx_deps_find})
find_library(VX_LZMA_LIB NAMES ${vx_lzma_a} lzma ${vx_deps_find})
if(VX_ZSTD_INCLUDE AND VX_ZSTD_LIB AND VX_ZLIB_INCLUDE AND VX_ZLIB_LIB AND VX_LZMA_INCLUDE AND VX_LZMA_LIB)
  target_include_directories(velastro_core PUBLIC ${VX_ZSTD_INCLUDE} ${VX_ZLIB_INCLUDE} ${VX_LZMA_INCLUDE})
  target_link_libraries(velastro_core PUBLIC ${VX_ZSTD_LIB} ${VX_ZLIB_LIB} ${VX_LZMA_LIB})
  target_compile_definitions(velastro_core PRIVATE VX_IMAGE_CODECS=1)
  if(WIN32)
    target_compile_definitions(velastro_core PUBLIC LZMA_API_STATIC)
  endif()
elseif(NOT WIN32)
  message(FATAL_ERROR "zstd, zlib and liblzma are needed (scripts/setup.sh installs them)")
else()
  message(STATUS "No zstd/zlib/liblzma for Windows in ${VX_DEPS_PREFIX}: compressed images are refused (scripts/windows-deps.sh builds them)")
endif()

# The board simulator and the simulated bus.
add_library(velastro_sim STATIC ${VX_SIM_SRC})
target_link_libraries(velastro_sim PUBLIC velastro_core)
# The simulated boards stand in for hardware: tests run them on a clock 50
# times faster than real, so an unoptimised board would look 50 times slower
# than the link it models. Keep them optimised in every build.
if(NOT MSVC)
  target_compile_options(velastro_sim PRIVATE $<$<CONFIG:Debug>:-O2>)
endif()

# The ui seam: headless model on Linux, real dialogs on Windows.
add_library(velastro_ui STATIC ${VX_UI_SRC})
target_link_libraries(velastro_ui PUBLIC velastro_core)

if(NOT WIN32)
  # Headless program: starts the dialog, prints what it shows, closes it.
  add_executable(velastro-headless ${VX_ROOT}/app/main/headless_main.cpp)
  target_link_libraries(velastro-headless PRIVATE velastro_ui velastro_sim)
endif()

if(EXISTS ${VX_ROOT}/records/CMakeLists.txt)
  add_subdirectory(${VX_ROOT}/records)
endif()
if(NOT WIN32 AND EXISTS ${VX_ROOT}/station/CMakeLists.txt)
  add_subdirectory(${VX_ROOT}/station)  # the station's page, served from Linux
endif()
if(EXISTS ${VX_ROOT}/cli/CMakeLists.txt)
  add_subdirectory(${VX_ROOT}/cli)
endif()
if(WIN32 AND EXISTS ${VX_ROOT}/platform/win32/CMakeLists.txt)
  add_subdirectory(${VX_ROOT}/platform/win32)
endif()
if(NOT WIN32 AND EXISTS ${VX_ROOT}/platform/libusb/CMakeLists.txt)
  add_subdirectory(${VX_ROOT}/platform/libusb)
endif()

if(VX_BUILD_TESTS)
  enable_testing()
  add_subdirectory(${VX_ROOT}/tests)
endif()
if(VX_BUILD_BENCH AND EXISTS ${VX_ROOT}/bench/CMakeLists.txt)
  add_subdirectory(${VX_ROOT}/bench)
endif()
if(VX_BUILD_FUZZ AND EXISTS ${VX_ROOT}/fuzz/CMakeLists.txt)
  add_subdirectory(${VX_ROOT}/fuzz)
endif()
