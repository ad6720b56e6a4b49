# Fails when a Windows program links the C++ runtime's own thread start (std::thread) or
# its registration of thread_local destructors. Both live on winpthreads in this
# toolchain, and under load they start a thread without its state or corrupt the heap when
# several threads end at once; the programs use the platform layer's threads and
# thread_local objects that need no destroying instead.
#
# Input variables:
#   NM        the toolchain's nm
#   PROGRAMS  the programs to check, separated by semicolons
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND ${NM} ${program} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot read the symbols of ${program}")
  endif()
  # std::thread::_M_start_thread and __cxa_thread_atexit, defined in the program.
  foreach(symbol _ZNSt6thread15_M_start_thread __cxa_thread_atexit)
    if(symbols MATCHES "\n[0-9a-f]+ T ${symbol}[^\n]*")
      message(FATAL_ERROR "${program} links ${symbol}: ${CMAKE_MATCH_0}")
    endif()
  endforeach()
endforeach()
message(STATUS "no runtime thread start and no thread_local destructors in: ${PROGRAMS}")
