# Registers end-to-end scripts of this area the way tests/e2e registers its own: the real
# shell under Xvfb, in private namespaces, against the harness's fake platform.
find_package(Python3 3.9 REQUIRED COMPONENTS Interpreter)

function(teliv_area_e2e_tests)
  if(TELIV_E2E_SHELL_BIN)
    set(shell_bin "${TELIV_E2E_SHELL_BIN}")
  else()
    set(shell_bin "$<$<TARGET_EXISTS:${TELIV_SHELL_TARGET}>:$<TARGET_FILE:${TELIV_SHELL_TARGET}>>")
  endif()
  if(NOT TELIV_E2E_TIMEOUT)
    set(TELIV_E2E_TIMEOUT 240)
  endif()
  set(env
    "TELIV_SHELL_BIN=${shell_bin}"
    "TELIV_APP_HOST=${TELIV_APP_HOST}"
    "TELIV_NAMED_HOST=${TELIV_NAMED_HOST}"
    "TELIV_DOMAIN=${TELIV_DOMAIN}"
    "TELIV_PANEL_URL=https://${TELIV_APP_HOST}/app/${TELIV_PANEL}?standalone=1&sv=${TELIV_SHELL_VERSION}"
    "TELIV_E2E_ARTIFACTS=${CMAKE_BINARY_DIR}/tests/e2e/artifacts"
    "PYTHONDONTWRITEBYTECODE=1"
  )
  foreach(script IN LISTS ARGN)
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME e2e.${name} COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/${script}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(e2e.${name} PROPERTIES
      ENVIRONMENT "${env}" TIMEOUT ${TELIV_E2E_TIMEOUT} PROCESSORS 2 LABELS e2e)
  endforeach()
endfunction()
