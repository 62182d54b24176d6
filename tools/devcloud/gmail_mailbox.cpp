/*
 * Builds six hand-written mail messages as JSON objects in the shape Gmail gives for a full
 * message, and shares them as one constant list, newest first. build() describes each message with
 * a Message value whose payload comes from leaf() or multipart(); full() then puts the message's
 * headers into that payload, estimates its size and lays out the fields. The list is made on the
 * first call of gmail_mailbox() and stays unchanged afterwards.
 */
#include "gmail_mailbox.hpp"

#include <boost/json.hpp>

#include <string>
#include <string_view>
#include <utility>

#include "gmail_parts.hpp"

namespace orvex::devcloud {
namespace json = boost::json;
namespace {

using Headers = MailHeaders;

// An attachment: Gmail names it but keeps its bytes behind an attachment id.
json::object attachment(std::string_view part_id, std::string_view mime_type, std::string_view filename,
                        std::size_t size) {
  // The body gives only a size and an attachment id, no data. The id is a fixed prefix plus the
  // part id, so it tells attachments apart only within one message. The file name goes between
  // quotes as it stands and must therefore hold no quote itself.
  return {{"partId", part_id},
          {"mimeType", mime_type},
          {"filename", filename},
          {"headers", header_list({{"Content-Type", std::string(mime_type)},
                                   {"Content-Disposition", "attachment; filename=\"" + std::string(filename) + "\""}})},
          {"body", {{"size", size}, {"attachmentId", "ANGjdJ8devcloud" + std::string(part_id)}}}};
}

json::object multipart(std::string_view part_id, std::string_view mime_type, json::array parts) {
  // A container has no content of its own, hence the zero size; the text sits in the child parts,
  // which build() numbers "0" and "1" under a root with an empty id.
  return {{"partId", part_id},     {"mimeType", mime_type},
          {"filename", ""},        {"headers", header_list({{"Content-Type", std::string(mime_type)}})},
          {"body", {{"size", 0}}}, {"parts", std::move(parts)}};
}

// Filled by position in build(), where two swapped string views would still compile. The views
// point at string literals, which outlive every Message. The history id and date are decimal text,
// since Gmail sends both as strings.
struct Message {
  std::string_view id, thread_id;
  std::vector<std::string_view> labels;
  std::string_view snippet, history_id, internal_date;
  Headers headers;
  json::object payload;  // its partId, mimeType, body and parts
};

json::object full(Message message) {
  json::array labels;
  for (auto label : message.labels) labels.push_back(json::string(label));
  json::object payload = std::move(message.payload);
  payload["partId"] = "";
  // The message's own headers, then the part's (its Content-Type).
  json::array headers = header_list(message.headers);
  // A payload without a header array is accepted and just gets the message's headers. The loop has
  // to run before the assignment below, which replaces the array it reads.
  if (const json::value* own = payload.if_contains("headers"); own && own->is_array())
    for (const json::value& header : own->get_array()) headers.push_back(header);
  payload["headers"] = std::move(headers);
  // Measured after the headers are in place, as the byte length of the payload's JSON. An
  // attachment counts only through its few fields: the PDF listed at 184,223 bytes adds its name,
  // type and ids, not that size.
  const std::size_t size = json::serialize(payload).size();
  return {{"id", message.id},
          {"threadId", message.thread_id},
          {"labelIds", std::move(labels)},
          {"snippet", message.snippet},
          {"payload", std::move(payload)},
          {"sizeEstimate", size},
          {"historyId", message.history_id},
          {"internalDate", message.internal_date}};
}

constexpr std::string_view k_me = "Demo User <demo@devcloud.test>";

// Starts the only thread here with two messages. The snippet in build() repeats the opening words
// by hand, so a change to them is needed in both places.
constexpr std::string_view k_agenda =
    "Hi,\n\nAhead of Thursday's quarterly logistics review, here is the "
    "agenda:\n\n1. Harbour terminal throughput since the berth upgrade\n2. "
    "Carrier contract renewals (two expire on 31 October)\n3. The customs "
    "pre-clearance pilot with Cobalt Works\n\nCould you bring the "
    "September volume figures? I will circulate the minutes by Friday.\n\n"
    "Thanks,\nHannah Ortiz\nOperations Director, Harbourline Logistics\n";

constexpr std::string_view k_agenda_reply =
    "Hannah,\n\nThanks for the agenda. I will bring the September volume "
    "figures and a one-page summary of the pre-clearance pilot.\n\nOne "
    "change: can we move item 2 first? Jonas has to leave at eleven.\n\n"
    "Best,\nDemo\n";

// The due date has nbsp entities between its words and the amounts start with a euro entity, so
// code that turns this body into text has to decode entities as well as drop the tags.
constexpr std::string_view k_invoice_html =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
    "<style type=\"text/css\">body { font-family: Helvetica, Arial, "
    "sans-serif; color: #222; } .total { font-weight: bold; color: #0b5; } "
    "table { border-collapse: collapse; }</style></head><body>"
    "<p>Dear customer,</p><p>Invoice <b>CW-2291</b> for the customs "
    "pre-clearance pilot (August) is attached and due on "
    "<b>30&nbsp;September&nbsp;2024</b>.</p><table><tr><td>Pilot "
    "services</td><td>&euro;12,400.00</td></tr><tr><td "
    "class=\"total\">Total due</td><td "
    "class=\"total\">&euro;12,400.00</td></tr></table><p>Questions? "
    "Reply to this message &amp; our finance desk will help.</p>"
    "<p>Cobalt Works Finance</p></body></html>";

// Says the same as k_pilot_html; the two travel as alternatives in one message and should be
// edited together.
constexpr std::string_view k_pilot_plain =
    "Hi both,\n\nThe pre-clearance pilot has cleared 1,180 containers since "
    "1 August; average dwell time at the terminal fell from 3.4 to 2.1 "
    "days.\n\nWe would like to extend the pilot to the second berth from "
    "14 October. I will send the revised statement of work by Wednesday "
    "so Legal can review it before the review meeting.\n\nRegards,\nJonas "
    "Weber\nHead of Customs Services, Cobalt Works\n";

constexpr std::string_view k_pilot_html =
    "<div dir=\"ltr\"><p>Hi both,</p><p>The pre-clearance pilot has cleared "
    "<b>1,180 containers</b> since 1 August; average dwell time at the "
    "terminal fell from 3.4 to 2.1 days.</p><p>We would like to extend the "
    "pilot to the second berth from 14 October. I will send the revised "
    "statement of work by Wednesday so Legal can review it before the "
    "review meeting.</p><p>Regards,<br>Jonas Weber<br>Head of Customs "
    "Services, Cobalt Works</p></div>";

constexpr std::string_view k_rota =
    "Team,\n\nThe weekend on-call rota for October is in the shared drive. "
    "Ama covers 5-6 October, Luis 12-13 October. Swap requests to me by "
    "Monday, please.\n\nPriya\n";

constexpr std::string_view k_contract =
    "Hello,\n\nAttached is the draft renewal for the Seaway Freight carrier "
    "contract. The rate card is unchanged except for the fuel surcharge, "
    "which moves to a monthly index. We need your comments by 4 "
    "October.\n\nKind regards,\nMarta Kowalczyk\nSeaway Freight\n";

// Where a message has a Date header, its internal date is the same moment in Unix milliseconds:
// 1726833000000 is 20 September 2024, 11:50 UTC. History ids fall from 48350 to 48190 down the
// list along with the dates, but message ids follow no such order, so sorting has to go by date.
std::vector<json::object> build() {
  // The first entry is the owner's reply. It shares the agenda message's thread id, and its
  // In-Reply-To repeats that message's Message-ID, so these values have to change together.
  std::vector<json::object> messages;
  // Newest first, as Gmail lists them.
  messages.push_back(full({"191f3c2a8e4d7b61",
                           "191f2e9b0c7a4d12",
                           {"SENT"},
                           "Hannah, Thanks for the agenda. I will bring the September volume "
                           "figures and a one-page summary of the pre-clearance pilot.",
                           "48350",
                           "1726833000000",
                           {{"From", std::string(k_me)},
                            {"To", "Hannah Ortiz <hannah.ortiz@harbourline.example>"},
                            {"Subject", "Re: Q3 logistics review — agenda"},
                            {"Date", "Fri, 20 Sep 2024 11:50:00 +0000"},
                            {"In-Reply-To", "<agenda-0917@harbourline.example>"},
                            {"Message-ID", "<reply-0920@devcloud.test>"}},
                           leaf("", "text/plain", k_agenda_reply)}));
  // The letter is part 0 and the PDF part 1 of a mixed container. The snippet stops in
  // mid-sentence, as a preview does; it is typed in, not cut from the body.
  messages.push_back(
      full({"191f1a77c3e05b48",
            "191f1a77c3e05b48",
            {"INBOX", "CATEGORY_PERSONAL"},
            "Hello, Attached is the draft renewal for the Seaway Freight carrier "
            "contract. The rate card is unchanged except for the fuel surcharge",
            "48302",
            "1726736400000",
            {{"From", "Marta Kowalczyk <marta.kowalczyk@seawayfreight.example>"},
             {"To", "demo@devcloud.test"},
             {"Cc", "Hannah Ortiz <hannah.ortiz@harbourline.example>"},
             {"Subject", "Seaway Freight contract renewal — draft for comment"},
             {"Date", "Thu, 19 Sep 2024 09:00:00 +0000"},
             {"Message-ID", "<renewal-0919@seawayfreight.example>"}},
            multipart("", "multipart/mixed",
                      json::array{leaf("0", "text/plain", k_contract),
                                  attachment("1", "application/pdf", "Seaway-renewal-draft-v2.pdf", 184223)})}));
  // A message whose sender's client left out the Date header.
  messages.push_back(full({"191f0b5d92a6c3e0",
                           "191f0b5d92a6c3e0",
                           {"INBOX", "UNREAD"},
                           "Team, The weekend on-call rota for October is in the shared drive.",
                           "48277",
                           "1726650000000",
                           {{"From", "Priya Nair <priya.nair@devcloud.test>"},
                            {"To", "ops-team@devcloud.test, demo@devcloud.test"},
                            {"Subject", "October on-call rota"},
                            {"Message-ID", "<rota-0918@devcloud.test>"}},
                           leaf("", "text/plain", k_rota)}));
  // Both children carry the same letter, plain text before HTML, because MIME orders alternatives
  // from the simplest to the richest. The To header names two people, separated by a comma.
  messages.push_back(
      full({"191efd1c4b8a2f93",
            "191efd1c4b8a2f93",
            {"INBOX", "IMPORTANT", "CATEGORY_PERSONAL"},
            "Hi both, The pre-clearance pilot has cleared 1,180 containers since 1 "
            "August; average dwell time at the terminal fell from 3.4 to 2.1",
            "48240",
            "1726592400000",
            {{"From", "Jonas Weber <jonas.weber@cobaltworks.example>"},
             {"To",
              "Demo User <demo@devcloud.test>, Hannah Ortiz "
              "<hannah.ortiz@harbourline.example>"},
             {"Subject", "Pre-clearance pilot: results and second berth"},
             {"Date", "Tue, 17 Sep 2024 17:00:00 +0000"},
             {"Message-ID", "<pilot-0917@cobaltworks.example>"}},
            multipart("", "multipart/alternative",
                      json::array{leaf("0", "text/plain", k_pilot_plain), leaf("1", "text/html", k_pilot_html)})}));
  // Only an HTML body, with a style block that must not reach the text.
  messages.push_back(full({"191ef2a06d1c8b57",
                           "191ef2a06d1c8b57",
                           {"INBOX", "CATEGORY_UPDATES"},
                           "Dear customer, Invoice CW-2291 for the customs pre-clearance pilot "
                           "(August) is attached and due on 30 September 2024.",
                           "48221",
                           "1726567200000",
                           {{"From", "Cobalt Works Finance <billing@cobaltworks.example>"},
                            {"To", "demo@devcloud.test"},
                            {"Subject", "Invoice CW-2291 is due on 30 September"},
                            {"Date", "Tue, 17 Sep 2024 10:00:00 +0000"},
                            {"Message-ID", "<invoice-2291@cobaltworks.example>"}},
                           leaf("", "text/html", k_invoice_html)}));
  // This is the oldest message, although its clock time looks later than the invoice's: 11:00 at
  // +0200 is 09:00 UTC, an hour before 10:00 UTC. The snippet writes the apostrophe as an HTML
  // entity, as Gmail does, while the body has it plain. The sender's address has capitals here but
  // not in the other messages, so matching people by address has to ignore case.
  messages.push_back(full({"191f2e9b0c7a4d12",
                           "191f2e9b0c7a4d12",
                           {"INBOX", "CATEGORY_PERSONAL"},
                           "Hi, Ahead of Thursday&#39;s quarterly logistics review, here is the "
                           "agenda: 1. Harbour terminal throughput since the berth upgrade",
                           "48190",
                           "1726563600000",
                           {{"From", "Hannah Ortiz <Hannah.Ortiz@harbourline.example>"},
                            {"To", "demo@devcloud.test"},
                            {"Subject", "Q3 logistics review — agenda"},
                            {"Date", "Tue, 17 Sep 2024 11:00:00 +0200"},
                            {"Message-ID", "<agenda-0917@harbourline.example>"}},
                           leaf("", "text/plain", k_agenda)}));
  return messages;
}

}  // namespace

// Positions in the list stay the same for the whole run, which LiveMailbox relies on when it keeps
// only an index to a fixed message.
const std::vector<json::object>& gmail_mailbox() {
  // A local static is built once even when several threads make the first call together, and the
  // reference stays valid until the program ends.
  static const std::vector<json::object> messages = build();
  return messages;
}

}  // namespace orvex::devcloud
