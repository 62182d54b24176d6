#pragma once
// The structure of one message: its headers, and its body split into the author's
// own text, quoted text (with the quoted author when the attribution names one) and
// forwarded messages (attributed to their original sender), each with its signature
// kept apart. Quoting is followed a few levels deep; deeper text stays where it is.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dates.hpp"

namespace qz {

struct MailAddress {
  std::string email;  // lower case
  std::string name;   // as written after decoding and unquoting, "" when none
};

struct Headers {
  std::vector<MailAddress> from;
  std::vector<MailAddress> to;
  std::vector<MailAddress> cc;
  std::vector<MailAddress> reply_to;
  std::string subject;                             // decoded
  std::size_t subject_start = 0, subject_end = 0;  // byte range of the raw value
  std::optional<CivilDate> date;
  std::string sent_utc;  // "2024-01-01T09:00:00Z" when the Date header gives a time
  int utc_offset_minutes = 0;
  bool has_utc_offset = false;
  std::string message_id;
  std::vector<std::string> references;  // In-Reply-To and References, in order
  bool auto_submitted = false;          // Auto-Submitted other than "no", X-Autoreply, ...
  bool bulk = false;                    // Precedence: bulk/list/junk, List-Id, List-Unsubscribe
  std::string list_id;                  // List-Id as written
  std::string list_unsubscribe;         // List-Unsubscribe as written
  std::string precedence;               // Precedence, lower case
  bool campaign = false;                // X-Campaign and the like: a marketing sender's mark
  std::vector<MailAddress> sender;      // Sender: the list or service that sent it
  std::vector<std::string> labels;      // the mailbox's labels (X-Gmail-Labels), upper case
  std::size_t body_truncated = 0;       // X-Orvex-Body-Truncated: the body's original size
};

// A run of lines of the raw message; each line's text is raw[begin, end), with the
// quoting prefix already removed.
struct Line {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Text assembled from lines (joined by '\n'), with the way back to raw offsets.
struct LineText {
  std::string text;
  std::vector<std::size_t> line_start;  // offset in `text` of each line
  std::vector<Line> lines;
  // Raw byte offset of a position in `text`; `end` positions map past their character.
  std::size_t raw_offset(std::size_t pos) const;
  std::size_t raw_end(std::size_t end_pos) const;
};

LineText join_lines(std::string_view raw, const std::vector<Line>& lines);

enum class PartKind { own, quoted, forwarded };

struct MessagePart {
  PartKind kind = PartKind::own;
  int depth = 0;                      // 0 for the message's own text
  std::optional<MailAddress> author;  // the message's sender for own text
  std::optional<CivilDate> date;      // when that author wrote it, when known
  std::vector<MailAddress> to;        // the recipients, when a header block names them
  std::vector<MailAddress> cc;
  std::vector<Line> body;       // the author's words
  std::vector<Line> signature;  // sign-off, name, title, disclaimer
};

struct MessageStructure {
  Headers headers;
  std::size_t body_start = 0;
  std::vector<MessagePart> parts;  // own text first, then quoted and forwarded parts in order
};

MessageStructure parse_structure(std::string_view raw);

// Header helpers, exposed for their tests.
std::vector<MailAddress> parse_address_list(std::string_view value);
std::string decode_encoded_words(std::string_view value);
// "Re: Fwd: [Tag] Subject" → "Subject"; also "AW:", "WG:", "RE[2]:", "Automatic reply:".
std::string strip_subject_prefixes(std::string_view subject);
// "Best,", "Thanks!", "Cheers, Tom": a line that closes a message before the name.
bool is_closing_line(std::string_view line);
// "Novak, Gary" → "Gary Novak", "HELEN PARK" → "Helen Park", "Dana (via Calendar)" → "Dana".
std::string clean_display_name(std::string_view name);
// "Dr. Priti Shah" → "Priti Shah": a title before a name of two words or more.
std::string strip_title(std::string_view name);

}  // namespace qz
