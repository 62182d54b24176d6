# Deployment values live in one file, cmake/deployment.json: the host gets them as a
# generated header, the front end imports the same file (web/vite.config.ts `define`).
set(ORVEX_DEPLOYMENT_JSON ${CMAKE_CURRENT_LIST_DIR}/deployment.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORVEX_DEPLOYMENT_JSON})
file(READ ${ORVEX_DEPLOYMENT_JSON} _orvex_deployment)
foreach(pair
    "APP_ID;appId" "PRODUCT_NAME;productName" "VERSION;version" "BUILD_NUMBER;build"
    "CLOUD_HOST;cloudHost" "MINIMAX_HOST;minimaxHost" "MINIMAX_CHAT_URL;minimaxChatUrl"
    "MINIMAX_KEY_PAGE;minimaxKeyPage" "ANTHROPIC_HOST;anthropicHost"
    "ANTHROPIC_MESSAGES_URL;anthropicMessagesUrl" "ANTHROPIC_KEY_PAGE;anthropicKeyPage"
    "GMAIL_ORIGIN;gmailOrigin")
  list(GET pair 0 var)
  list(GET pair 1 key)
  string(JSON ORVEX_${var} GET "${_orvex_deployment}" ${key})
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/deployment.hpp.in
               ${CMAKE_BINARY_DIR}/generated/orvex/deployment.hpp @ONLY)

# The page's permissions, with the deployment's hosts in the HTTP allow-list.
configure_file(${PROJECT_SOURCE_DIR}/resources/permissions.json.in
               ${CMAKE_BINARY_DIR}/generated/permissions.json @ONLY)
