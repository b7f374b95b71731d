// Checking a mail message and handing it to xdg-email or, as a mailto link, to xdg-open.

#include "platform/mail/mail_message.h"

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/os/code_page.h"

namespace tvmail {

namespace {

// The address as a message shows it: control characters as \xNN, so that the text stays on one
// line and still names every byte.
std::string Shown(const std::string& address) {
  std::string shown;
  for (const char c : address) {
    // The test runs on the decoded character, not the raw byte: 0x80 decodes to U+20AC and is
    // shown as it is, while 0x81 decodes to itself and becomes \x81.
    const char32_t u = tvos::CP1252ToUnicode(static_cast<uint8_t>(c));
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) {
      // Four characters and the terminating zero fit: "\x", then exactly two digits, since the
      // value comes from a uint8_t.
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned>(static_cast<uint8_t>(c)));
      shown += code;
    } else {
      shown += c;
    }
  }
  return shown;
}

// The address goes through Shown because a control character may be the very reason for the
// refusal.
[[noreturn]] void Refuse(const std::string& address, const std::string& why) {
  throw EMailError("The e-mail address \"" + Shown(address) + "\" is not valid: " + why);
}

void CheckAll(const std::vector<std::string>& addresses) {
  for (const std::string& address : addresses) CheckAddress(address);
}

// Shared by CheckMessage and MailToLink. The link carries no attachments, so it needs this part
// alone.
void CheckAddresses(const TMailMessage& message) {
  CheckAll(message.Recipients);
  CheckAll(message.CopyTo);
  CheckAll(message.BlindCopyTo);
}

// Both programs exit 0 once the client has the message; anything else is a failure.
void RunChecked(TProgramRunner& runner, const std::vector<std::string>& arguments) {
  const int status = runner.Run(arguments);
  // A status below zero does not occur here: a program ended by a signal has already thrown from
  // the system runner.
  if (status != 0) throw EMailError(arguments[0] + " ended with exit code " + std::to_string(status));
}

// The commas between addresses stay unencoded as separators. Callers check the addresses first, so
// none is empty or holds a comma of its own. An empty list gives an empty text, which MailToLink
// then leaves out as a field.
std::string Joined(const std::vector<std::string>& addresses) {
  std::string text;
  for (const std::string& address : addresses) {
    if (!text.empty()) text += ',';
    text += PercentEncode(address, true);
  }
  return text;
}

}  // namespace

std::vector<std::string> TMailMessage::DisplayFileName() const {
  std::vector<std::string> names;
  names.reserve(AttachedFiles.size());
  for (const std::string& path : AttachedFiles) names.push_back(AttachmentDisplayName(path));
  return names;
}

std::string AttachmentDisplayName(const std::string& path) {
  // A path without a slash is its own name; one that ends in a slash gives an empty name.
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void CheckAddress(const std::string& address) {
  if (address.empty()) throw EMailError("An e-mail address is empty");
  // Must follow the test for empty, because front() on an empty string is undefined.
  if (address.front() == '-') Refuse(address, "it begins with \"-\"");
  for (const char c : address) {
    // Decoding first keeps printable 1252 bytes out of the control range: 0x93 becomes U+201C and
    // passes, whereas 0x9D has no character of its own, stays U+009D and is refused.
    const char32_t u = tvos::CP1252ToUnicode(static_cast<uint8_t>(c));
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) Refuse(address, "it holds a control character");
    // 0xA0 is the no-break space, which looks like a blank but is not equal to ' '.
    if (u == ' ' || u == 0xA0) Refuse(address, "it holds a blank");
    if (std::string_view(",;<>\"()[]:\\").find(c) != std::string_view::npos)
      Refuse(address, std::string("it holds \"") + c + "\"");
  }
  // With "a@b@c" the first "@" is at 1 and the search from 2 finds another at 3, so it is refused.
  // "a@" fails because at + 1 equals the size, "@b" because at is 0.
  const size_t at = address.find('@');
  if (at == std::string::npos || at == 0 || at + 1 == address.size() ||
      address.find('@', at + 1) != std::string::npos)
    Refuse(address, "it needs one \"@\" between a name and a domain");
}

void CheckMessage(const TMailMessage& message) {
  CheckAddresses(message);
  for (const std::string& path : message.AttachedFiles) {
    // The overload with an error code answers false when the path cannot be examined, instead of
    // throwing filesystem_error, so callers see only EMailError for a bad attachment.
    std::error_code error;
    if (path.empty() || !std::filesystem::is_regular_file(path, error))
      throw EMailError("The attachment \"" + path + "\" does not exist");
  }
}

std::vector<std::string> ComposeArguments(const TMailMessage& message) {
  // Runs before the vector is built, so a refused message throws and ComposeMail never reaches the
  // runner.
  CheckMessage(message);
  std::vector<std::string> arguments{"xdg-email", "--utf8"};
  for (const std::string& address : message.CopyTo)
    arguments.insert(arguments.end(), {"--cc", tvos::CP1252ToUtf8(address)});
  for (const std::string& address : message.BlindCopyTo)
    arguments.insert(arguments.end(), {"--bcc", tvos::CP1252ToUtf8(address)});
  // xdg-email refuses an empty text after these options.
  if (!message.Subject.empty())
    arguments.insert(arguments.end(), {"--subject", tvos::CP1252ToUtf8(message.Subject)});
  if (!message.Body.empty()) arguments.insert(arguments.end(), {"--body", tvos::CP1252ToUtf8(message.Body)});
  // A relative path is resolved against this process's current directory, so its meaning no longer
  // depends on where the started program looks.
  for (const std::string& path : message.AttachedFiles)
    arguments.insert(arguments.end(), {"--attach", std::filesystem::absolute(path).string()});
  // These stand without an option in front, which is why CheckAddress must have refused a leading
  // "-".
  for (const std::string& address : message.Recipients) arguments.push_back(tvos::CP1252ToUtf8(address));
  return arguments;
}

void ComposeMail(TProgramRunner& runner, const TMailMessage& message) {
  RunChecked(runner, ComposeArguments(message));
}

std::string PercentEncode(const std::string& text, bool keepAt) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  // Converting before encoding makes the escapes those of UTF-8: the single 1252 byte 0x80 becomes
  // E2 82 AC and leaves as "%E2%82%AC".
  const std::string utf8 = tvos::CP1252ToUtf8(text);
  std::string encoded;
  // Three characters per byte is the usual upper bound; a lone CR or LF yields six, and the string
  // then grows if it has to.
  encoded.reserve(utf8.size() * 3);
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
        byte == '-' || byte == '.' || byte == '_' || byte == '~' || (keepAt && byte == '@')) {
      encoded += static_cast<char>(byte);
    } else if (byte == '\r' || byte == '\n') {
      // A mailto body takes its line breaks as CR LF, whatever the text held.
      if (byte == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
      // The step over the LF makes "\r\n" one break, as a lone "\r" or "\n" is. "\n\r" counts as
      // two.
      encoded += "%0D%0A";
    } else {
      encoded += '%';
      // The high half of the byte picks the first digit and the low half the second: a comma,
      // 0x2C, gives "%2C".
      encoded += Hex[byte >> 4];
      encoded += Hex[byte & 0xF];
    }
  }
  return encoded;
}

std::string MailToLink(const TMailMessage& message) {
  CheckAddresses(message);
  std::string link = "mailto:" + Joined(message.Recipients);
  // The first field written takes "?", the later ones "&". An empty field returns before the
  // separator changes, so a message with only a body and a Cc still gives "?body=...&cc=...".
  char separator = '?';
  auto add = [&](const char* name, const std::string& value) {
    if (value.empty()) return;
    link += separator;
    link += name;
    link += '=';
    link += value;
    separator = '&';
  };
  // Here "@" is encoded too, as "%40"; Joined alone keeps it.
  add("subject", PercentEncode(message.Subject));
  add("body", PercentEncode(message.Body));
  add("cc", Joined(message.CopyTo));
  add("bcc", Joined(message.BlindCopyTo));
  return link;
}

void OpenMailLink(TProgramRunner& runner, const std::string& link) {
  RunChecked(runner, {"xdg-open", link});
}

}  // namespace tvmail
