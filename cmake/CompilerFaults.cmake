# Compiler faults, worked around only in the files that trip them; everywhere
# else every warning stays on (use-after-free and restrict included: they
# watch the code where buffers change hands between threads).
#
# GCC 12, at -O2 and above, reports an overlapping copy (-Wrestrict) inside
# libstdc++'s string insert when a short literal is put before a temporary
# string ("x" + std::to_string(n)): the copy's bounds it reasons about are
# impossible, the report is false (GCC bug 105329). Found by building every
# preset, tests included, with both warnings on; GCC 13 and clang are left
# alone.
set(VX_GCC12_FALSE_RESTRICT
  cli/board_status.cpp
  cli/live_view.cpp
  cli/run_command.cpp
  cli/run_page.cpp
  cli/serve_command.cpp
  platform/libusb/usb_names.cpp
  station/access.cpp
  station/record_query.cpp
  station/records_file_source.cpp
  station/station_json.cpp
  station/station_server.cpp
  tests/common/trace_test.cpp
  tests/script/script_reader_test.cpp
  tests/sim/sim_test_util.cpp
  tests/station/record_query_test.cpp
  tests/station/records_file_test.cpp
  tests/station/station_api_test.cpp
  tests/station/station_run_test.cpp
  tests/support/sim_dialog_bench.cpp
  tests/usb/usb_fault_test.cpp)

# A source's options belong to the folder whose targets compile it: set them in
# every folder added so far, nested ones too (call this after the last
# add_subdirectory).
set(vx_fault_dirs "")
set(vx_fault_walk ${VX_ROOT})
while(vx_fault_walk)
  list(POP_FRONT vx_fault_walk vx_fault_dir)
  get_property(vx_fault_children DIRECTORY ${vx_fault_dir} PROPERTY SUBDIRECTORIES)
  list(APPEND vx_fault_dirs ${vx_fault_children})
  list(APPEND vx_fault_walk ${vx_fault_children})
endwhile()
list(TRANSFORM VX_GCC12_FALSE_RESTRICT PREPEND ${VX_ROOT}/)
set_property(SOURCE ${VX_GCC12_FALSE_RESTRICT} DIRECTORY ${VX_ROOT} ${vx_fault_dirs} APPEND PROPERTY
  COMPILE_OPTIONS $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
