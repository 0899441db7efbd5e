// The corbel tool with the data of a root: dump, import, sql, describe, ddl, stored queries,
// data sources, and the sample programs beside it.
#include "tests/e2e/corbel_tool_fixture.h"

namespace corbel_e2e {
namespace {

// JSON is parsed as ordered_json because plain nlohmann::json sorts object keys by name, and then
// the first key would not show the order in which the tool printed the columns.
TEST_F(CorbelToolTest, DumpWritesCsvAndJsonThatParseBack) {
  InitRoot();
  // The criteria sits inside escaped double quotes so that the shell hands it to the tool as one
  // argument. The seeded Customer table has two ACTIVE rows.
  ToolRun r = Tool("dump " + Root() + " Customer --where \"status = 'ACTIVE'\" --format json");
  ASSERT_EQ(r.code, 0) << r.err;
  const auto rows = nlohmann::ordered_json::parse(r.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["name"], "Ada Workshop");
  EXPECT_EQ(rows[0].begin().key(), "id") << "columns keep their order";
  EXPECT_TRUE(rows[0]["id"].is_number_integer());
  // This needs the second ACTIVE customer to have no email. A null in JSON is a real null, not an
  // empty string.
  EXPECT_TRUE(rows[1]["email"].is_null());

  // Standard output is not a terminal: CSV by default, quoted where needed.
  r = Tool("dump " + Root() + " Customer");
  ASSERT_EQ(r.code, 0) << r.err;
  // The header is cut at the first CRLF. CSV lines end in "\r\n", as every exact CSV expectation
  // in this file shows.
  EXPECT_EQ(r.out.substr(0, r.out.find("\r\n")), "id,name,email,status,created_at,notes");
  // This note contains a comma, so it can only come out whole if the field is quoted.
  EXPECT_NE(r.out.find("\"Pays by invoice, 30 days\""), std::string::npos) << r.out;
  // Four lines, counted by the fixture's Lines helper, with the header among them.
  EXPECT_EQ(Lines(r.out), 4);

  r = Tool("dump " + Root() + " Product --where \"stock > 100\" --format table");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("(2 rows)"), std::string::npos) << r.out;
  // With a threshold of 6000 only one product qualifies. The footer then has to say "(1 row)", not
  // "(1 rows)"; the threshold of 100 above gives the plural.
  r = Tool("dump " + Root() + " Product --where \"stock > 6000\" --format table");
  EXPECT_NE(r.out.find("(1 row)"), std::string::npos) << r.out;
}

// Every value reads back as it was: floating-point values in their shortest exact form, NULL
// apart from an empty text.
TEST_F(CorbelToolTest, ExportsLoseNothing) {
  InitRoot();
  // Four statements go in one argument, split at the semicolons. The prices are chosen to test
  // shortest exact output: 0.12 printed with %.17g would read 0.11999999999999999. 0.1234567891
  // needs ten digits, and 1e-300 needs an exponent.
  ASSERT_EQ(Tool("sql " + Root() +
                 " \"UPDATE Product SET price = 0.1234567891 WHERE code = 'BOLT-M6';"
                 " UPDATE Product SET price = 0.12 WHERE code = 'NUT-M6';"
                 " UPDATE Product SET price = 1e-300 WHERE code = 'DRILL-10';"
                 " UPDATE Customer SET notes = '', email = NULL WHERE name = 'Ada Workshop'\"")
                .code,
            0);
  ToolRun r = Tool("dump " + Root() + " Product --format csv --no-header");
  ASSERT_EQ(r.code, 0) << r.err;
  // The commas on both sides pin whole fields. ",0.12," cannot match inside ",0.1234567891,"
  // because a '3' follows the "0.12" there.
  EXPECT_NE(r.out.find(",0.1234567891,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(",0.12,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(",1e-300,"), std::string::npos) << r.out;
  // "code" appears in the header, so its absence shows that no header line was written.
  EXPECT_EQ(r.out.find("code"), std::string::npos) << "--no-header: rows only";
  const auto json = nlohmann::json::parse(Tool("dump " + Root() + " Product --format json").out);
  // Exact comparison means the printed text parses back to the same double, bit for bit. Indexes 0
  // to 2 assume the rows come in the order BOLT-M6, NUT-M6, DRILL-10.
  EXPECT_EQ(json[0]["price"].get<double>(), 0.1234567891);
  EXPECT_EQ(json[1]["price"].get<double>(), 0.12);
  EXPECT_EQ(json[2]["price"].get<double>(), 1e-300);
  // This pins the raw JSON layout: a space after the colon, and a further key after price.
  EXPECT_NE(Tool("dump " + Root() + " Product --format json").out.find("\"price\": 0.12,"),
            std::string::npos);

  // Ada: email NULL, notes empty; Cole & Sons: both NULL.
  struct Case {
    // ada and cole are each customer's line up to its status. The notes strings end in CRLF and
    // are searched from that prefix on. Cole's ":00," is the seconds of created_at followed by an
    // empty notes field.
    std::string options, ada, adaNotes, cole, coleNotes;
  } cases[] = {
      {"", "1,Ada Workshop,,ACTIVE,", ",\"\"\r\n", "3,Cole & Sons,,ACTIVE,", ":00,\r\n"},
      {"--null NULL", "1,Ada Workshop,NULL,ACTIVE,", ",\"\"\r\n", "3,Cole & Sons,NULL,ACTIVE,",
       ",NULL\r\n"},
  };
  // By default NULL prints as an empty field, while an empty text prints as "" to keep the two
  // apart. With --null NULL, only the real NULLs change.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    r = Tool("dump " + Root() + " Customer --format csv " + c.options);
    ASSERT_EQ(r.code, 0) << r.err;
    const size_t ada = r.out.find(c.ada), cole = r.out.find(c.cole);
    ASSERT_NE(ada, std::string::npos) << r.out;
    ASSERT_NE(cole, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.adaNotes, ada), std::string::npos) << r.out;
    // The 2 subtracted is the CRLF that ends each notes string. For notes found at position p,
    // ",\"\"\r\n" has size 5, so the line end must sit at p+3. That proves the notes matched are
    // the last field of Ada's own line and not of a later row.
    EXPECT_EQ(r.out.find("\r\n", ada), r.out.find(c.adaNotes, ada) + c.adaNotes.size() - 2);
    EXPECT_EQ(r.out.find("\r\n", cole), r.out.find(c.coleNotes, cole) + c.coleNotes.size() - 2)
        << r.out;
  }
  // The single quotes keep the parentheses away from the shell. --null applies to the table format
  // as well.
  r = Tool("dump " + Root() + " Customer --format table --null '(null)'");
  EXPECT_NE(r.out.find("(null)"), std::string::npos) << r.out;
  const auto customers =
      nlohmann::json::parse(Tool("dump " + Root() + " Customer --format json").out);
  // JSON keeps null and "" apart whatever --null says.
  EXPECT_TRUE(customers[0]["email"].is_null());
  EXPECT_EQ(customers[0]["notes"], "");
}

// A criteria that names a column the table does not have, or a value its column cannot hold,
// would select nothing in silence: it is refused with the column named.
TEST_F(CorbelToolTest, CriteriaThatCannotMatchAreRefused) {
  InitRoot();
  // Character positions in the expected messages count from 1. In "stock > 5 and and code", the
  // second "and" starts at character 15; in "stock > 5 # 3", the '#' is character 11.
  struct Case {
    const char *where, *message;
  } cases[] = {
      {"nosuchcol = 1",
       "no column nosuchcol in table Product (its columns: id, code, title, "
       "price, stock, active)"},
      {"stock > 5 and colour = 'red'", "no column colour in table Product"},
      {"stock = 'abc'", "value 'abc' of column stock is not a number"},
      {"stock >", "criteria \"stock >\" does not parse: syntax error at the end of the text"},
      {"stock > 5 and and code = 'x'", "does not parse: syntax error at character 15 (\"and\")"},
      {"stock > 5 # 3", "does not parse: invalid syntax at character 11 (\"#\")"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.where);
    const ToolRun r = Tool("dump " + Root() + " Product --where " + Quote(c.where));
    // Every refusal exits with 1 and prints nothing on standard output, so no row is shown before
    // the criteria is rejected.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Rows queries through the fixture. "STOCK" and "Code" are written in the wrong case and still
  // find BOLT-M6.
  EXPECT_EQ(Rows("Product", "STOCK > 100 and Code = 'BOLT-M6'").size(), 1u)
      << "column names compare without regard to case, as the store compares them";
}

// The values the dictionary cannot hold as written are refused row by row, and none of the
// file's rows is written.
TEST_F(CorbelToolTest, ImportRefusesWhatItCannotStoreAsWritten) {
  InitRoot();
  struct Case {
    const char *row, *expected;
  } cases[] = {
      {"<Product code=\"X1\" price=\"cheap\"/>",
       "rows.xml:3: Product, price, \"cheap\": not a number"},
      {"<Product code=\"X2\" stock=\"99999999999\"/>",
       "rows.xml:3: Product, stock, \"99999999999\": does not fit ZEL_SQL_INT"},
      {"<Product code=\"X3\" stock=\"-5\"/>",
       "rows.xml:3: Product, stock, \"-5\": outside the allowed values 0..100000"},
      {"<Product code=\"X4\" stock=\"12abc\"/>",
       "rows.xml:3: Product, stock, \"12abc\": not a whole number"},
      {"<Product code=\"X5\" active=\"no\"/>",
       "rows.xml:3: Product, active, \"no\": not a boolean"},
      {"<Product code=\"X6\" colour=\"red\"/>",
       "rows.xml:3: Product, colour, \"red\": no such column"},
      {"<Product code=\"0123456789012345678901234567890123\"/>",
       "longer than the column's 32 characters"},
      {"<Customer name=\"Meet at 10:30:00\"/>",
       "rows.xml:3: Customer, name, \"Meet at 10:30:00\": a text with two colons is read as "
       "TABLE:COLUMN:VALUE"},
      {"<CustomerOrder customer_id=\"1\" order_date=\"2026-02-30\"/>",
       "CustomerOrder, order_date, \"2026-02-30\": not a date"},
      {"<Gadget code=\"X\"/>", "rows.xml:3: no table Gadget in the dictionary"},
      {"<Product title=\"no code\"/>",
       "rows.xml:3: Product, code, \"\": NOT NULL column without a value"},
      {"<Product code=\"X7\"", "rows.xml:4: malformed XML"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.row);
    // The file goes to work/ and the tool gets the bare name. The sql test also writes
    // work/script.sql and then redirects from script.sql, so commands run in work/.
    Write("work/rows.xml", std::string("<rows>\n  <Product code=\"FINE-1\" price=\"2.5\"/>\n  ") +
                               c.row + "\n  <Product code=\"FINE-2\"/>\n</rows>\n");
    const ToolRun r = Tool("import " + Root() + " rows.xml");
    EXPECT_EQ(r.code, 1);
    // The first half is a starts-with test and the second accepts the text anywhere. Together they
    // pass whenever stderr contains the expected message.
    EXPECT_EQ(r.err.rfind(c.expected, 0) == 0 || r.err.find(c.expected) != std::string::npos, true)
        << r.err;
    EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
    // The seed has four products. FINE-1 is valid and comes before the bad row, so a count still
    // at four shows the file is checked in full before anything is stored.
    EXPECT_EQ(Rows("Product").size(), 4u) << "no row of the file is written";
  }
}

// A row the database refuses in the middle of the file: the rows before it are not kept.
TEST_F(CorbelToolTest, ImportWritesAllRowsOrNone) {
  InitRoot();
  Write("work/rows.xml",
        "<rows>\n"
        "  <Customer id=\"Customer:id:9\" name=\"Dell Depot\" status=\"ACTIVE\"/>\n"
        "  <Product code=\"NEW-1\" price=\"0.1234567891\" stock=\"100000\"/>\n"
        "  <Product code=\"BOLT-M6\" price=\"1e-7\"/>\n"
        "  <CustomerOrder customer_id=\"Customer:id:9\" order_date=\"2026-04-01\" total=\"1\"/>\n"
        "</rows>\n");
  ToolRun r = Tool("import " + Root() + " rows.xml");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("rows.xml:4: Product"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("UNIQUE constraint failed: Product.code"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("SQLSTATE 23000"), std::string::npos) << r.err;
  // The seeded counts are 4, 3 and 2. They are unchanged, so the Customer and NEW-1 rows written
  // before the failing row were rolled back as well.
  EXPECT_EQ(Rows("Product").size(), 4u);
  EXPECT_EQ(Rows("Customer").size(), 3u);
  EXPECT_EQ(Rows("CustomerOrder").size(), 2u);

  // Mended, every row is written, each value as the file gives it.
  Write("work/rows.xml",
        ReadAll(dir_ / "work/rows.xml")
            .replace(ReadAll(dir_ / "work/rows.xml").find("\"BOLT-M6\""), 9, "\"NEW-2\""));
  // The file was mended by replacing the 9 characters of "\"BOLT-M6\"" (quotes included) with
  // "\"NEW-2\"", which leaves the rest byte for byte.
  r = Tool("import " + Root() + " rows.xml");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Product: 2 rows written"), std::string::npos) << r.out;
  // The count is singular here, as in "(1 row)" of the table footer.
  EXPECT_NE(r.out.find("Customer: 1 row written"), std::string::npos) << r.out;
  const auto added = Rows("Product", "code = 'NEW-1'");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]["price"].get<double>(), 0.1234567891);
  EXPECT_EQ(added[0]["stock"], 100000);
  const auto second = Rows("Product", "code = 'NEW-2'");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0]["price"].get<double>(), 1e-7);
  const auto dell = Rows("Customer", "name = 'Dell Depot'");
  ASSERT_EQ(dell.size(), 1u);
  // The customer's key is read back, not taken to be 9. dump() turns the JSON number into its text
  // for the criteria.
  EXPECT_EQ(Rows("CustomerOrder", "customer_id = " + dell[0]["id"].dump()).size(), 1u)
      << "the order refers to the new customer's key";
}

// Import of enough rows to deserve a progress bar: none when standard error is a file, one
// under a pseudo-terminal.
TEST_F(CorbelToolTest, ImportShowsProgressOnlyOnATerminal) {
  InitRoot();
  std::string xml = "<rows>\n";
  for (int i = 0; i < 6000; ++i)
    xml += "<Product id=\"Product:id:" + std::to_string(i) + "\" code=\"P" + std::to_string(i) +
           "\"/>\n";
  // Unlike the earlier imports, this file is written in the fixture's directory, not in work/, so
  // it is named by its full Path.
  Write("rows.xml", xml + "</rows>\n");
  ToolRun r = Tool("import " + Root() + " " + Path("rows.xml"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Product: 6000 rows written"), std::string::npos) << r.out;
  // With stderr going to a file, not even a summary line goes there: no progress bar at all.
  EXPECT_EQ(r.err, "");

  // The same 6000 ids and codes are imported again. The database is rebuilt first so they meet no
  // rows from the first import.
  fs::remove(dir_ / "root/data/shop.db");
  InitRoot();
  // script gives the tool a terminal for all three streams and copies it to its own output.
  r = Shell("script -qec \"" + Program() + " import " + Root() + " " + Path("rows.xml") +
            "\" /dev/null");
  // "rows/s" is the rate shown by the progress display, copied by script to the tool's output.
  EXPECT_NE(r.out.find("rows/s"), std::string::npos) << r.out;
}

TEST_F(CorbelToolTest, SqlRunsStatementsOnTheDataSource) {
  InitRoot();
  ToolRun r =
      Tool("sql " + Root() +
           " \"SELECT code, stock FROM Product WHERE stock > 100 ORDER BY code\" --format json");
  ASSERT_EQ(r.code, 0) << r.err;
  const auto rows = nlohmann::json::parse(r.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["code"], "BOLT-M6");
  // BOLT-M6 starts at 5000, the stock the SamplePrograms test below reduces to 4990.
  EXPECT_EQ(rows[0]["stock"], 5000);

  // Statements from standard input; semicolons inside quotes and comments do not split them.
  Write("work/script.sql",
        "-- stock taking; twice\n"
        "UPDATE Product SET title = 'a; b' WHERE code = 'NUT-M6';\n"
        "/* all of them; */ SELECT title FROM Product WHERE code = 'NUT-M6';\n");
  // With no statement argument, sql reads its statements from standard input.
  r = Shell(Program() + " sql " + Root() + " --format csv < script.sql");
  ASSERT_EQ(r.code, 0) << r.err;
  // The file holds exactly two statements. The UPDATE reports itself with a plain "\n"; the SELECT
  // then comes as CSV with CRLF line ends.
  EXPECT_EQ(r.out, "(1 row changed)\ntitle\r\na; b\r\n");

  // The first statement that fails ends the run, named with its line.
  Write("work/script.sql",
        "UPDATE Product SET stock = 1 WHERE code = 'NUT-M6';\n\nSELECT nosuch FROM "
        "Product;\nSELECT 1;\n");
  r = Shell(Program() + " sql " + Root() + " < script.sql");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("statement 2 (line 3) failed"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("no such column: nosuch"), std::string::npos) << r.err;
  // Unlike import, sql does not roll back what ran before the failure.
  EXPECT_EQ(Rows("Product", "code = 'NUT-M6'")[0]["stock"], 1) << "the statement before it ran";

  // Empty input is a usage error, exit 2, kept apart from the exit 1 of a failing statement.
  EXPECT_EQ(Shell(Program() + " sql " + Root() + " < /dev/null").code, 2);

  // Several data sources: --source names the one.
  Write("root/data/connparams.txt", ReadAll(RootPath() / "data/connparams.txt") +
                                        "notes 2 notes.db none NULL x notes SQLITE SQLITE NO\n");
  Write("root/data/notes.db", "");  // an empty file is an empty SQLite database
  // The appended line declares a second source named notes. With two sources, every later
  // statement must name one with --source.
  ASSERT_EQ(Tool("sql " + Root() + " --source notes 'CREATE TABLE t(x)'").code, 0);
  r = Tool("sql " + Root() + " 'SELECT 1 AS one'");
  EXPECT_EQ(r.code, 1);
  // The sources are listed in the order of connparams.txt.
  EXPECT_NE(r.err.find("has 2 data sources (shop, notes): name one with --source"),
            std::string::npos)
      << r.err;
  r = Tool("sql " + Root() + " --source notes 'SELECT COUNT(*) AS n FROM t' --format json");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)[0]["n"], 0);
  r = Tool("sql " + Root() + " --source nowhere 'SELECT 1'");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("no data source nowhere"), std::string::npos) << r.err;
}

// No InitRoot here. describe works from the dictionary files, with no database built.
TEST_F(CorbelToolTest, DescribeShowsATableAsTheDictionaryDefinesIt) {
  ToolRun r = Tool("describe " + Root() + " OrderLine");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Table OrderLine: One product on an order"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Primary key: order_id, line_no"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("order_id -> CustomerOrder(id)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ON DELETE CASCADE"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 .. 999"), std::string::npos) << r.out;

  // The lower-case name still finds Product.
  r = Tool("describe " + Root() + " product --format json");
  ASSERT_EQ(r.code, 0) << r.err;
  const auto product = nlohmann::json::parse(r.out);
  EXPECT_EQ(product["name"], "Product");
  // Index 4 is stock in the dictionary's column order: id, code, title, price, stock, active. That
  // is the same list the criteria error gives. code's 32 is the limit import enforces.
  EXPECT_EQ(product["columns"][4]["name"], "stock");
  EXPECT_EQ(product["columns"][4]["allowed"]["to"], "100000");
  EXPECT_EQ(product["columns"][1]["maxSize"], 32);
  EXPECT_FALSE(product["columns"][1]["nullable"]);
  EXPECT_EQ(product["columns"][0]["generator"], "product_seq");
  EXPECT_EQ(product["referencedBy"][0]["table"], "OrderLine");

  r = Tool("describe " + Root());
  ASSERT_EQ(r.code, 0) << r.err;
  // rfind from 0 is a starts-with test, so the count is the first line of the output.
  EXPECT_EQ(r.out.rfind("19 tables\n", 0), 0u) << r.out;
}

TEST_F(CorbelToolTest, DdlPrintsOneStatementPerTableInTheDialectOfItsDataSource) {
  ToolRun r = Tool("ddl " + Root() + " --dialect sqlite Product OrderLine");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("CREATE TABLE Product(", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("CREATE TABLE OrderLine("), std::string::npos);
  // Exactly two semicolons, one per table named, in the order given.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), ';'), 2) << r.out;
  EXPECT_EQ(Tool("ddl " + Root() + " Product OrderLine").out, r.out)
      << "without --dialect: the SQLite of the data source";
  // Only the data source type changes, here to PGSQL. The test checks that ddl without --dialect
  // then follows that type.
  Write("root/data/connparams.txt", "shop 1 shopdsn sa NULL x shop ODBC PGSQL NO\n");
  EXPECT_EQ(Tool("ddl " + Root()).out, Tool("ddl " + Root() + " --dialect pgsql").out);
  EXPECT_NE(Tool("ddl " + Root()).out, Tool("ddl " + Root() + " --dialect sqlite").out);
}

// The example's stored queries: their SQL as it runs, with --run their rows; JSON output is
// one JSON document.
TEST_F(CorbelToolTest, StoredQueriesPrintTheirSqlAndRows) {
  InitRoot();
  ToolRun r = Tool("stored-queries " + Root());
  ASSERT_EQ(r.code, 0) << r.err;
  // Each stored query is printed after a "-- stored query N" line and ends with ';', which gives
  // the count of two.
  EXPECT_EQ(r.out.rfind("-- stored query 1\nselect Product.code,Product.title,Product.stock", 0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("-- stored query 2\nselect Customer.name, COUNT(CustomerOrder.id)"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), ';'), 2) << r.out;

  r = Tool("stored-queries " + Root() + " --run 2 --format csv");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "name,COUNT(CustomerOrder.id)\r\nAda Workshop,1\r\nBrook Builders,1\r\nCole & Sons,0\r\n");
  // --run without an id runs every stored query. JSON puts each one's id and rows into one array.
  r = Tool("stored-queries " + Root() + " --run --format json");
  ASSERT_EQ(r.code, 0) << r.err;
  const auto all = nlohmann::json::parse(r.out);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["id"], 1);
  ASSERT_EQ(all[0]["rows"].size(), 2u);
  EXPECT_EQ(all[0]["rows"][0]["code"], "GLOVE-L");
  EXPECT_EQ(all[0]["rows"][1]["stock"], 12);
  EXPECT_EQ(all[1]["rows"][2]["name"], "Cole & Sons");

  // The statement printed is the one that runs: blanks and empty lines inside a literal stay;
  // a table alias is not announced on standard output.
  ASSERT_EQ(Tool("sql " + Root() +
                 " \"UPDATE RelationalExp SET RIDENTIFIER = 'N  ' || char(10) || "
                 "char(10) || '%'; UPDATE TableDetails SET TABLEALIAS = 'p'\"")
                .code,
            0);
  // The UPDATEs (run just before) put two blanks and two newlines (char(10)) into a literal and
  // give a table the alias p.
  r = Tool("stored-queries " + Root() + " 1 --format json");
  ASSERT_EQ(r.code, 0) << r.err;
  const auto one = nlohmann::json::parse(r.out);
  const std::string sql = one[0]["sql"];
  EXPECT_NE(sql.find("'N  \n\n%'"), std::string::npos) << sql;
  r = Tool("stored-queries " + Root() + " 1 --format table");
  // The table output is exactly the header, the JSON's sql and ";\n". Nothing else reaches
  // standard output, so the alias is not announced there.
  EXPECT_EQ(r.out, "-- stored query 1\n" + sql + ";\n");

  // An id that is not stored, and a root without the definition tables.
  r = Tool("stored-queries " + Root() + " 1 7");
  // Query 1 exists, but the unknown 7 fails the whole run with exit 1 and this exact message.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "corbel: no stored query 7 in " + RootPath().string() + "\n");
  fs::remove(dir_ / "root/data/shop.db");
  // The rewritten list leaves storedqueries.xml out, so the rebuilt root lacks the definition
  // tables.
  Write("root/data/datadictionary.txt", "customers.xml catalog.xml sequences.xml\n");
  Write("root/data/defaultdata.txt", "shopdata.xml\n");
  InitRoot();
  r = Tool("stored-queries " + Root());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot read the stored queries"), std::string::npos) << r.err;
}

// The example root ships the framework's dictionary of the definition tables as it is.
TEST_F(CorbelToolTest, TheExampleListsTheFrameworksStoredQueryDictionary) {
  // A byte-for-byte comparison of the shipped copy with the framework's file.
  EXPECT_EQ(ReadAll(dir_ / "root/data/storedqueries.xml"),
            ReadAll(Source() / "framework/persistence/storedqueries/storedqueries.xml"));
}

// Data sources go to the ODBC configuration the environment names; each line is judged on
// its own and one that cannot become a data source says why.
TEST_F(CorbelToolTest, DsnCreateWritesTheOdbcConfiguration) {
  // The ini files are the unixODBC driver and data source files: ODBCSYSINI names the directory of
  // odbcinst.ini, and ODBCINI names the user file. SQLite3 is the only installed driver.
  Write("odbcinst.ini", "[SQLite3]\nDriver=libsqlite3odbc.so\n");
  Write("odbc.ini", "");
  Write("good.txt", "inv Inventory NULL NULL NULL /tmp/inv.db SQLite3\n");
  Write("bad.txt",
        "x Inv NULL NULL NULL db No Such Driver\n"
        "y Inv NULL NULL\n"
        "# a comment\n"
        "z Inv NULL NULL NULL /tmp/z.db SQLite3\n");
  const std::string env =
      "ODBCSYSINI=" + Quote(dir_.string()) + " ODBCINI=" + Path("odbc.ini") + " ";
  // Assignments before the program set these variables for that command only.
  ToolRun r = Shell(env + Program() + " dsn create " + Path("good.txt"));
  EXPECT_EQ(r.code, 0) << r.err;
  std::string ini = ReadAll(dir_ / "odbc.ini");
  EXPECT_NE(ini.find("[inv]"), std::string::npos) << ini;
  EXPECT_NE(ini.find("DATABASE=/tmp/inv.db"), std::string::npos) << ini;
  r = Shell(env + Program() + " dsn create " + Path("bad.txt"));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("bad.txt:1: data source x: no ODBC driver named \"No Such Driver\" "
                       "(installed: SQLite3)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("bad.txt:2: expected name, description, server, user, password, database "
                       "and driver"),
            std::string::npos)
      << r.err;
  ini = ReadAll(dir_ / "odbc.ini");
  EXPECT_NE(ini.find("[z]"), std::string::npos) << "the sound line after them is created: " << ini;
  EXPECT_EQ(ini.find("[y]"), std::string::npos) << ini;
}

// The sample programs change a row and save it; the tool, a process of its own, reads the
// change back from the database.
TEST_F(CorbelToolTest, SamplePrograms) {
  InitRoot();
  ToolRun r = Shell(Quote(std::string(OVR_BIN_DIR) + "/shop") + " " + Root());
  ASSERT_EQ(r.code, 0) << r.err;
  // 5000 less the 10 sold gives 4990, and the separate Rows query confirms that the row was saved.
  EXPECT_NE(r.out.find("sold 10 of BOLT-M6: 4990 left"), std::string::npos) << r.out;
  EXPECT_EQ(Rows("Product", "code = 'BOLT-M6'").at(0)["stock"], 4990);

  r = Shell(Quote(std::string(OVR_BIN_DIR) + "/orders") + " " + Root());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("order 2 of Brook Builders, total 10"), std::string::npos) << r.out;
  // Every order, not just Brook Builders', has to be marked paid after the orders program.
  for (const auto &order : Rows("CustomerOrder")) EXPECT_EQ(order["paid"], true) << order;
}

}  // namespace
}  // namespace corbel_e2e
