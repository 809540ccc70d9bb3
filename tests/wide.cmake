# Windows only: a host installed under directories of other scripts, run
# under each of the code pages 1252, 1251, 1253 and 936 (Wine takes the ANSI
# code page from the locale, and its file names need the locale to exist:
# the four are compiled into the build tree first), and once more as a host
# whose manifest sets the UTF-8 code page and long paths.
if(WIN32 AND TARGET zbtrace)
  add_executable(wide_host ${CMAKE_CURRENT_SOURCE_DIR}/wide/wide_host.c)
  add_executable(wide_host_utf8 ${CMAKE_CURRENT_SOURCE_DIR}/wide/wide_host.c
                                ${CMAKE_CURRENT_SOURCE_DIR}/wide/wide_utf8.rc)
  foreach(_zb_host wide_host wide_host_utf8)
    target_link_libraries(${_zb_host} PRIVATE zozazoru_static)
    set_target_properties(${_zb_host} PROPERTIES C_STANDARD 11)
  endforeach()
  add_executable(wide_driver ${CMAKE_CURRENT_SOURCE_DIR}/wide/wide_driver.cpp)
  target_link_libraries(wide_driver PRIVATE gtest)
  target_link_libraries(wide_driver PRIVATE advapi32)
  add_dependencies(wide_driver wide_host wide_host_utf8 zbtrace zozazoru_msg)
  set(_zb_locpath ${CMAKE_BINARY_DIR}/locales)
  add_test(NAME wide_locales
    COMMAND sh -c "mkdir -p '${_zb_locpath}' && for l in en_US ru_RU el_GR zh_CN; do \
[ -d '${_zb_locpath}'/$l.UTF-8 ] || localedef -i $l -f UTF-8 '${_zb_locpath}'/$l.UTF-8 || exit 1; done")
  set_tests_properties(wide_locales PROPERTIES FIXTURES_SETUP zb_locales)
  foreach(_zb_locale en_US:1252 ru_RU:1251 el_GR:1253 zh_CN:936)
    string(REPLACE ":" ";" _zb_pair ${_zb_locale})
    list(GET _zb_pair 0 _zb_lang)
    list(GET _zb_pair 1 _zb_cp)
    add_test(NAME wide_names_cp${_zb_cp}
      COMMAND wide_driver $<TARGET_FILE:wide_host> $<TARGET_FILE:wide_host_utf8> $<TARGET_FILE:zbtrace>
              $<TARGET_FILE:zozazoru_msg> ${_zb_cp})
    set_tests_properties(wide_names_cp${_zb_cp} PROPERTIES FIXTURES_REQUIRED zb_locales
      ENVIRONMENT "LOCPATH=${_zb_locpath};LC_ALL=${_zb_lang}.UTF-8")
  endforeach()
endif()
