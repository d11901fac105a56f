# Runs npm ci in WEB_DIR unless node_modules was installed from the current lock file.
set(lock ${WEB_DIR}/package-lock.json)
set(stamp ${WEB_DIR}/node_modules/.installed-lock)
if(EXISTS ${stamp})
  file(READ ${lock} lock_text)
  file(READ ${stamp} stamp_text)
  if(lock_text STREQUAL stamp_text)
    return()
  endif()
endif()
execute_process(COMMAND ${NPM} ci --no-audit --no-fund
  WORKING_DIRECTORY ${WEB_DIR}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm ci in ${WEB_DIR} failed (${result}).")
endif()
file(COPY_FILE ${lock} ${stamp})
