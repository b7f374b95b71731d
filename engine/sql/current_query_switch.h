#pragma once
// Makes a sub-select, INSERT source or set partner the parser's current query for the time of its
// parse, and puts the previous one back on every way out (an error included).

#include "engine/expr/expression_parser.h"

namespace deziva {

class TCurrentQuerySwitch {
 public:
  TCurrentQuerySwitch(TExpressionParser& parser, void* query) : FParser(parser), FSaved(parser.CurrentQuery) {
    parser.CurrentQuery = query;
  }
  ~TCurrentQuerySwitch() { FParser.CurrentQuery = FSaved; }
  TCurrentQuerySwitch(const TCurrentQuerySwitch&) = delete;
  TCurrentQuerySwitch& operator=(const TCurrentQuerySwitch&) = delete;

 private:
  TExpressionParser& FParser;
  void* FSaved;
};

}  // namespace deziva
