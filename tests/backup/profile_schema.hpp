#pragma once
// The profile database's schema as the UI writes it. The UI's schema module
// (ui/src/db/schema.ts) is its one source: the backup suites build their databases from
// the module's own "CREATE ..." statements and its version, so a table or column the
// UI adds, drops or renames reaches these suites without a copy to keep in step.

#include "tests/support/files.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>

namespace qarvo::backup_testing {

inline std::filesystem::path ui_schema_module() { return qarvo::testing::source_root() / "ui/src/db/schema.ts"; }

// Every string literal of the module (backquoted or double-quoted) that is a CREATE
// statement, each ended with ";", then the module's SCHEMA_VERSION as the user_version.
// A literal with a substitution in it is no plain statement and fails the test.
inline std::string ui_profile_schema_sql() {
  std::ifstream in(ui_schema_module(), std::ios::binary);
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string text = whole.str();
  EXPECT_FALSE(text.empty()) << "cannot read " << ui_schema_module();

  std::string sql;
  std::size_t statements = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char quote = text[i];
    if (quote != '`' && quote != '"') continue;
    const auto end = text.find(quote, i + 1);
    if (end == std::string::npos) break;
    const std::string_view literal(text.data() + i + 1, end - i - 1);
    if (literal.starts_with("CREATE ")) {
      EXPECT_EQ(literal.find("${"), std::string_view::npos) << "a schema statement with a substitution: " << literal;
      sql.append(literal).append(";\n");
      ++statements;
    }
    i = end;
  }
  EXPECT_GT(statements, 0u) << "no CREATE statement in " << ui_schema_module();

  std::smatch version;
  if (std::regex_search(text, version, std::regex(R"(export const SCHEMA_VERSION = (\d+);)")))
    sql += "PRAGMA user_version = " + version[1].str() + ";\n";
  else ADD_FAILURE() << "no SCHEMA_VERSION in " << ui_schema_module();
  return sql;
}

}  // namespace qarvo::backup_testing
