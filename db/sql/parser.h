// Parser: Jet SQL text to a Statement (db/sql/ast.h).
//
// The grammar, keywords in any letter case, names bare or in brackets:
//   select (* | name {, name}) from name [where expr]
//   delete [*] from name [where expr]
//   insert into name [(name {, name})] values (value {, value})
//   update name set name = value {, name = value} [where expr]
//   create table name (element {, element})
//     element: name type {option} | constraint name (primary key | unique) (names)
//     type: text[(n)] memo byte short long counter currency single double
//           datetime bit longbinary binary[(n)] guid, and Jet's synonyms
//     option: not null | default literal | unique | primary key
//             | constraint name (primary key | unique | not null)
//   create [unique] index name on name (name [asc|desc] {, ...})
//                                [with primary | with disallow null | with ignore null]
// each with an optional trailing `;`.
//   expr:  or;  or: and {or and};  and: not {and not};  not: not not | test
//   test:  primary [(= | <> | < | <= | > | >=) primary | [not] like primary
//                   | is [not] null]
//   primary: (expr) | name | [name].[name] | 'text' | "text" | [+|-]number
//            | #date# | true | false | yes | no | null | ?
// Failures are kSyntaxError; the description gives the 1-based character
// position of the offending token and what was expected there.
#pragma once

#include <cstddef>
#include <string_view>

#include "db/sql/ast.h"
#include "db/status.h"

namespace jet::sql {

Status Parse(std::string_view sql, Statement* out);

// kTooFewParameters when fewer values than `?` marks are given (Jet's
// "Too few parameters. Expected N."), kInvalidArgument when more are.
Status CheckParameterCount(const Statement& statement, size_t given);

}  // namespace jet::sql
