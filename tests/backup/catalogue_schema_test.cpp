// The backup catalogue against the profile database the UI creates: every table,
// column, row order, subset and restore target it names must be the schema's, or an
// export would fail on a real profile (or, worse, leave a column out of every archive).

#include "src/features/backup/catalogue.hpp"
#include "tests/backup/backup_fixture.hpp"
#include "tests/backup/profile_schema.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using qarvo::app::backup::backup_catalogue;
using qarvo::app::backup::backup_order_by;
using qarvo::app::backup::backup_table_label;
using qarvo::app::backup::kept_on_conflict;
using qarvo::app::backup::restore_target;
using qarvo::backup_testing::ProfileDb;

std::set<std::string> schema_columns(const ProfileDb& db, std::string_view table) {
  std::set<std::string> out;
  for (const auto& row : db.query("SELECT name FROM pragma_table_info('" + std::string(table) + "')"))
    out.insert(row[0].get<std::string>());
  return out;
}

// Tables with their columns (name, type, not null, default, key position) and indexes with
// their columns, in name order, and the user version: what two schemas must share.
std::string schema_outline(const ProfileDb& db) {
  std::string out;
  for (const auto& t : db.query("SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                                "ORDER BY type, name")) {
    const auto name = t[1].get<std::string>();
    out += t[0].get<std::string>() + " " + name + " on " + t[2].get<std::string>() + "\n";
    const auto info = t[0] == "table" ? db.query(
                                            "SELECT name, type, \"notnull\", dflt_value, pk FROM "
                                            "pragma_table_info('" +
                                            name + "')")
                                      : db.query("SELECT name FROM pragma_index_info('" + name + "')");
    for (const auto& column : info) out += "  " + column.dump() + "\n";
  }
  return out + "user_version " + db.scalar("PRAGMA user_version").dump() + "\n";
}

TEST(BackupCatalogueSchema, EveryEntryNamesTablesAndColumnsOfTheUiSchema) {
  ProfileDb db(":memory:");
  for (const auto& spec : backup_catalogue()) {
    const auto label = backup_table_label(spec);
    SCOPED_TRACE(label);
    const auto columns = schema_columns(db, spec.table);
    ASSERT_FALSE(columns.empty()) << "no table " << spec.table;
    EXPECT_TRUE(columns.contains(std::string(spec.key_column))) << spec.key_column;
    for (auto column : spec.columns) EXPECT_TRUE(columns.contains(std::string(column))) << column;
    for (const auto& file : spec.file_columns) {
      EXPECT_TRUE(columns.contains(std::string(file.column))) << file.column;
      EXPECT_TRUE(spec.is_file_column(file.column)) << file.column;
    }
    for (auto column : kept_on_conflict(spec)) EXPECT_TRUE(columns.contains(std::string(column))) << column;

    // A restore writes the entry's columns into its target table.
    const auto target = schema_columns(db, restore_target(spec));
    ASSERT_FALSE(target.empty()) << "no restore table " << restore_target(spec);
    for (auto column : spec.columns) EXPECT_TRUE(target.contains(std::string(column))) << "restore " << column;

    // The row order and a subset's condition are SQL over the table.
    std::string select = "SELECT count(*) FROM " + std::string(spec.table);
    if (spec.subset) select += " WHERE " + std::string(spec.subset->where_clause);
    EXPECT_EQ(db.query(select + " ORDER BY " + std::string(backup_order_by(spec))).size(), 1u);
  }
}

// The backup benchmark builds its databases from a SQL file of its own, as a script
// with sqlite3 must: it has to be the schema the UI creates.
TEST(BackupCatalogueSchema, TheBenchmarkSchemaFileIsTheUiSchema) {
  ProfileDb ui(":memory:");
  ProfileDb file(":memory:", false);
  file.exec(qarvo::backup_testing::read_text(qarvo::testing::source_root() / "tests/backup/profile_schema.sql"));
  EXPECT_EQ(schema_outline(file), schema_outline(ui));
}

}  // namespace
