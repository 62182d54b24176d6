#pragma once
// The Gmail stand-in's mailbox: a handful of messages for the demo account, in
// the form the Gmail API's "format=full" gives them (headers, MIME parts,
// bodies as URL-safe base64), newest first as Gmail lists them.
#include <boost/json/object.hpp>

#include <vector>

namespace orvex::devcloud {

// Plain text, HTML with a style block, multipart/alternative, a mixed message
// with an attachment, a message without a Date header, and a reply.
const std::vector<boost::json::object> &gmail_mailbox();

} // namespace orvex::devcloud
