# Part of `make demo`: pictures of the settings program's window, taken by
# its GUI test on a private Xvfb display, copied into the demo folder.
# Without xvfb-run (or without the namespaces the test needs) there are no
# pictures, and the demo goes on.
#   cmake -DTEST=<settings GUI test> -DSHOTS=<screenshot dir> -DDEMO=<demo dir> -P this
find_program(XVFB_RUN xvfb-run)
if(NOT XVFB_RUN)
  message(STATUS "xvfb-run is not installed: no pictures of the settings window")
  return()
endif()
set(pictures vexa-settings vexa-settings-icons)
foreach(p IN LISTS pictures)
  file(REMOVE ${SHOTS}/${p}.png ${DEMO}/${p}.png)
endforeach()
execute_process(
  COMMAND ${TEST}
    --gtest_filter=SettingsGuiTest.SixPagesShowTheModelsOptions:SettingsGuiTest.TheIconsShowEachCartridgesLevel
  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
foreach(p IN LISTS pictures)
  if(EXISTS ${SHOTS}/${p}.png)
    file(COPY ${SHOTS}/${p}.png DESTINATION ${DEMO})
    message(STATUS "The settings window: ${DEMO}/${p}.png")
  endif()
endforeach()
