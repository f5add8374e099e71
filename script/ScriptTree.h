// The syntax tree of one script: nodes made by the parser, typed and pruned by
// the semantic check, read by the code generator. Every node belongs to the
// registry of the parser that made it; destroying a node never destroys its
// children (the registry frees whatever is left).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "script/ScriptTables.h"

namespace kes::script {

enum TNodeKind : uint8_t {
  nkScript = 1,        // 0 first declared variable, 1 statement list
  nkDeclaredVariable,  // 1 next declared variable; value: variable number
  nkVariable,          // 0 index expression; value: variable number, -1 undefined
  nkStatement,         // 0 statement, 1 next element
  nkIf,                // 0 condition, 1 then-list, 2 else-list
  nkFor,               // 0 loop variable, 1 start, 2 bound, 3 body
  nkWhile,             // 0 condition, 1 body
  nkBreak,
  nkContinue,
  nkReturn,          // 0 value
  nkExecute,         // 0 argument
  nkDelay,           // 0 argument
  nkMessage,         // 0 first, 1 second argument
  nkCreateObject,    // 0 argument
  nkIsEmpty,         // 0 argument
  nkTypeOf,          // 0 argument
  nkAssignment,      // 0 target, 1 value
  nkPair,            // generic pair, not made by the parser
  nkRelational,      // 0 operand, 1 next; value: 0 none > < >= <= <> == В
  nkAdditive,        // 0 operand, 1 next; value: 0 none + - ИЛИ
  nkMultiplicative,  // 0 operand, 1 next; value: 0 none * / И
  nkNot,             // 0 operand (a whole expression)
  nkNumber,          // value: number-constant position
  nkString,          // value: string-constant position
  nkMethodCall,      // 0 target (variable or inner call), 1 arguments; value: name position
  nkArgument,        // 0 expression (none in an empty list), 1 next element
  nkQuestion,        // 0 condition, 1 when true, 2 when false
  nkToNumber,        // 0 argument
  nkToString,        // 0 argument
  nkList,            // 0 first element (kind 26)
  nkTry,             // 0 guarded list, 1 handler list
  nkErrorText,
  nkRaise,  // 0 argument
  nkCurrentDate,
  nkCurrentTime,
  nkGetEvent,
  nkLeft,    // 0, 1 arguments
  nkRight,   // 0, 1 arguments
  nkMid,     // 0, 1, 2 arguments
  nkStrLen,  // 0 argument
  nkNil,
  nkRandom,  // 0 argument
  nkNowValue,
  nkDateTimeToStr,   // 0 argument
  nkEncodeDateTime,  // 0..6 arguments
  nkEncodeTime,      // 0..3 arguments
  nkGetHours,        // 0 argument; nkGetHours..nkGetDay in keyword order
  nkGetMinutes,
  nkGetSeconds,
  nkGetMSeconds,
  nkGetYear,
  nkGetMonth,
  nkGetDay,
};

// Relational, additive and multiplicative operators (the value of chain elements).
enum TRelOp : int32_t { roNone = 0, roGT, roLT, roGE, roLE, roNE, roEQ, roIn };
enum TAddOp : int32_t { aoNone = 0, aoAdd, aoSub, aoOr };
enum TMulOp : int32_t { moNone = 0, moMul, moDiv, moAnd };

// Static types written by the semantic check.
enum TStaticType : uint8_t {
  stNone = 0,
  stVariant,
  stString,
  stNumber,
  stObject,
  stBoolean,
  stList,
  stNil,
  stReal
};

class TNodeRegistry;

class TNode {
 public:
  static constexpr int kMaxChildren = 7;

  uint8_t Kind = 0;
  TToken* Token = nullptr;  // source position of messages and instructions
  int32_t Value = 0;
  bool Negate = false;  // a leading minus stands before this first term
  uint8_t Type = stNone;

  // Number of child places: 2, 3 (ЕСЛИ, ?, ПОПЫТКА, СРЕД), 4 (ДЛЯ) or 7
  // (СОБРАТЬДАТУИВРЕМЯ, СОБРАТЬВРЕМЯ).
  int Places() const { return places_; }
  TNode*& Child(int i) { return children_[static_cast<size_t>(i)]; }
  TNode* Child(int i) const { return children_[static_cast<size_t>(i)]; }

 private:
  friend class TNodeRegistry;
  std::array<TNode*, kMaxChildren> children_{};
  int places_ = 2;
  size_t slot_ = 0;  // position in the registry
};

// Child places of a node of that kind.
int NodePlaces(uint8_t kind);

// Owns every node of one parser.
class TNodeRegistry {
 public:
  TNode* New(uint8_t kind);
  // Destroys one node at once (its children stay).
  void Destroy(TNode* node);
  void Clear() { nodes_.clear(); }
  size_t Count() const { return nodes_.size(); }

 private:
  std::vector<std::unique_ptr<TNode>> nodes_;
};

}  // namespace kes::script
