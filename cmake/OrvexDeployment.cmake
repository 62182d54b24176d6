# Deployment values live in one file per flavour: cmake/deployment.json for the product
# (the real services), cmake/deployment.<flavour>.json for the others (deployment.demo.json:
# every service is orvex-devcloud on 127.0.0.1:8787). ORVEX_DEPLOYMENT picks the flavour.
# The host gets the values as a generated header; the front end must import the same file,
# named by ORVEX_DEPLOYMENT_JSON (web/vite.config.ts `define`).
set(ORVEX_DEPLOYMENT "production" CACHE STRING "Deployment flavour: production or demo")
set_property(CACHE ORVEX_DEPLOYMENT PROPERTY STRINGS production demo)
if(ORVEX_DEPLOYMENT STREQUAL "production")
  set(ORVEX_DEPLOYMENT_JSON ${CMAKE_CURRENT_LIST_DIR}/deployment.json)
else()
  set(ORVEX_DEPLOYMENT_JSON ${CMAKE_CURRENT_LIST_DIR}/deployment.${ORVEX_DEPLOYMENT}.json)
endif()
if(NOT EXISTS ${ORVEX_DEPLOYMENT_JSON})
  message(FATAL_ERROR "ORVEX_DEPLOYMENT=${ORVEX_DEPLOYMENT}: no file ${ORVEX_DEPLOYMENT_JSON}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORVEX_DEPLOYMENT_JSON})
file(READ ${ORVEX_DEPLOYMENT_JSON} _orvex_deployment)
foreach(pair
    "FLAVOUR;flavour" "APP_ID;appId" "PRODUCT_NAME;productName" "VERSION;version"
    "BUILD_NUMBER;build" "CLOUD_HOST;cloudHost" "MINIMAX_HOST;minimaxHost"
    "MINIMAX_CHAT_URL;minimaxChatUrl" "MINIMAX_KEY_PAGE;minimaxKeyPage"
    "ANTHROPIC_HOST;anthropicHost" "ANTHROPIC_MESSAGES_URL;anthropicMessagesUrl"
    "ANTHROPIC_KEY_PAGE;anthropicKeyPage" "GMAIL_ORIGIN;gmailOrigin")
  list(GET pair 0 var)
  list(GET pair 1 key)
  string(JSON _orvex_type ERROR_VARIABLE _orvex_missing TYPE "${_orvex_deployment}" ${key})
  if(NOT _orvex_missing)
    string(JSON ORVEX_${var} GET "${_orvex_deployment}" ${key})
  endif()
  if(_orvex_missing OR NOT _orvex_type STREQUAL "STRING" OR ORVEX_${var} STREQUAL "")
    message(FATAL_ERROR "${ORVEX_DEPLOYMENT_JSON}: \"${key}\" must be a non-empty string")
  endif()
endforeach()
# The file names its flavour, so a build can never carry one flavour's values under
# another's name.
if(NOT ORVEX_FLAVOUR STREQUAL ORVEX_DEPLOYMENT)
  message(FATAL_ERROR "${ORVEX_DEPLOYMENT_JSON}: \"flavour\" is \"${ORVEX_FLAVOUR}\", not \"${ORVEX_DEPLOYMENT}\"")
endif()
message(STATUS "Deployment: ${ORVEX_DEPLOYMENT} (${ORVEX_DEPLOYMENT_JSON})")

configure_file(${CMAKE_CURRENT_LIST_DIR}/deployment.hpp.in
               ${CMAKE_BINARY_DIR}/generated/orvex/deployment.hpp @ONLY)

# The page's permissions, with the deployment's hosts in the HTTP allow-list.
configure_file(${PROJECT_SOURCE_DIR}/resources/permissions.json.in
               ${CMAKE_BINARY_DIR}/generated/permissions.json @ONLY)
