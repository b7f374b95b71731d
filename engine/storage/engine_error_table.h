#pragma once
// The table of engine error codes: constant names, texts and the context fields that fill the
// texts' placeholders, in order.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace deziva {

enum class TErrorField : uint8_t {
  RemoteServer, User, Database, Table, Field, Index, Message, Procedure, Event, Line, Column, OSError
};

struct TErrorText {
  uint16_t Code;
  std::string_view Name;  // "DEZIVA_..." or "" for a code without a name
  std::string_view Text;  // "" for a code without a text of its own
  std::vector<TErrorField> Fields;
};

// The entry for `code`, or nullptr when the table does not list it.
const TErrorText* FindErrorText(uint16_t code);

// Every entry, in ascending code order.
const std::vector<TErrorText>& ErrorTexts();

// Remote request codes and their "REQUEST_..." names, in ascending code order.
struct TRequestName {
  uint16_t Code;
  std::string_view Name;
};
const std::vector<TRequestName>& RequestNames();

// The name of a request code, or "" for a code without one.
std::string_view FindRequestName(uint16_t code);

}  // namespace deziva
