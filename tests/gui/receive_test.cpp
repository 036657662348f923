// Messages from the gateway reaching the real main window over loopback.
#include <atk/atk.h>

#include "link/message.h"
#include "tests/support/app_fixture.h"
#include "tests/support/field_ids.h"

namespace tessaloom::testing {
namespace {

using ReceiveTest = RunningAppTest;

TEST_F(ReceiveTest, SettingsKeysFillTheirFields) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < link::kSettingFieldCount; ++i) {
    const std::string id = kFieldIds[i];
    // Each value carries its own field's id, so two keys wired to each other's fields would fail.
    // The tail " $#x" puts the grid separator and the key marker inside a value, where both must
    // survive as plain text.
    texts.push_back(link::Compose(link::KeyOf(link::SettingField(i)), "v:" + id + " $#x"));
  }
  // All texts go in before any field is read, so a key that also overwrites another key's field is
  // noticed.
  Deliver(texts);
  for (std::size_t i = 0; i < link::kSettingFieldCount; ++i) {
    EXPECT_EQ(EntryText(kFieldIds[i]), std::string("v:") + kFieldIds[i] + " $#x")
        << link::KeyText(link::KeyOf(link::SettingField(i)));
  }
  // An empty value clears the field. The next message shares the prefix "#SERVER" but must fill
  // only the port, leaving the cleared server field empty.
  Deliver("#SERVER:");
  EXPECT_EQ(EntryText("gw1Server"), "");
  Deliver("#SERVERPORT:10024");
  EXPECT_EQ(EntryText("gw1ServerPort"), "10024");
  EXPECT_EQ(EntryText("gw1Server"), "");
}

TEST_F(ReceiveTest, BandChannelSelectsItsItemAndIgnoresBadValues) {
  // Gives the lowest ticked index, or -1 when none of the three items is ticked.
  auto selected = [this] {
    for (int i = 0; i < 3; ++i) {
      if (Ticked(("gw1bandChannelItem" + std::to_string(i)).c_str())) return i;
    }
    return -1;
  };
  EXPECT_EQ(selected(), 0) << "PC Only is the design's choice";
  Deliver("#BANDCH:2");
  EXPECT_EQ(selected(), 2);
  // Starting from item 2 exposes a lenient parse: "1 " read as 1, or "x" read as 0, would move the
  // selection.
  for (const char* bad : {"#BANDCH:3", "#BANDCH:1 ", "#BANDCH:-2", "#BANDCH:x", "#BANDCH:"}) {
    Deliver(bad);
    EXPECT_EQ(selected(), 2) << bad;
  }
  // -1 is the one negative value accepted here, and it unticks all three items; -2 above was
  // ignored.
  Deliver("#BANDCH:-1");
  EXPECT_EQ(selected(), -1);
  // A leading blank and a plus sign are accepted, although a trailing blank is not.
  Deliver("#BANDCH: +1");
  EXPECT_EQ(selected(), 1);
}

TEST_F(ReceiveTest, ClientRecordsBecomeRows) {
  // Fields one and three swap places on the way into the row, and a run of "$" counts as one
  // separator. So "$A$$C$D$E$F" yields five fields A, C, D, E, F, shown as D, C, A, E, F and an
  // empty last cell.
  Deliver({"#CONFIGCGRID:", "#ADDCGRID:$A$B$C$D$E$F", "#ADDCGRID:$A$$C$D$E$F", "#ADDCGRID:$x$y"});
  EXPECT_EQ(GridRows(), (std::vector<std::vector<std::string>>{
                            {"C", "B", "A", "D", "E", "F"},
                            {"D", "C", "A", "E", "F", ""},
                            {"", "y", "x", "", "", ""},
                        }));
}

TEST_F(ReceiveTest, DatagramsFromAnotherHostAreDropped) {
  const uint64_t before = Form().Listener().DatagramsReceived();
  FakeGateway stranger("127.0.0.3");
  stranger.Send("#SERVER:evil");
  stranger.Send("#ADDPBLIC:evil");
  Deliver("#SERVER:good");  // the gateway's own, sent after the stranger's
  // The counter includes the stranger's datagrams, so waiting for all three proves they arrived
  // and were rejected, not merely late.
  ASSERT_TRUE(PumpUntil([&] { return Form().Listener().DatagramsReceived() >= before + 3; }));
  mainwindow::ProcessPendingEvents();
  EXPECT_EQ(EntryText("gw1Server"), "good");
  EXPECT_EQ(PaneText("publicMessages"), "");
}

TEST_F(ReceiveTest, LongDatagramIsCutTo8192Bytes) {
  std::string text = "#ADDPBLIC:";
  while (text.size() < 9000) text += static_cast<char>('a' + text.size() % 26);
  Deliver(text);
  // The limit covers the whole datagram, key included: 8192 bytes less the 10 of "#ADDPBLIC:"
  // leave 8182 on show. The letters depend on position, so a shifted cut would differ too.
  EXPECT_EQ(PaneText("publicMessages"), text.substr(10, 8192 - 10));
}

TEST_F(ReceiveTest, EmptyAndKeylessTextsChangeNothing) {
  const std::string server = EntryText("gw1Server");
  // In turn: nothing at all, no key, a key that is not at the start, a key spelled differently
  // from "#ADDPBLIC:", and a key in lower case.
  Deliver({"", "hello", "xx#LCD2:Hi", "#ADDPUBLIC:nope", "#server:lower"});
  EXPECT_EQ(EntryText("gw1Server"), server);
  EXPECT_EQ(PaneText("publicMessages"), "");
  EXPECT_EQ(Form().LcdLine(2), std::string(20, ' '));
}

TEST_F(ReceiveTest, InvalidUtf8IsShownWithReplacementCharacters) {
  // The explicit length 9 keeps the NUL and the "b" after it; a plain literal would end at the
  // NUL.
  Deliver({"#NAME:J\xF6rg", std::string("#CITY:a\0b", 9), "#ADDPBLIC:bad \xC3", "#ADDSBAR2:\xFF",
           "#ADDCGRID:$\xFE$d$c"});
  EXPECT_EQ(EntryText("GW1Name"), "J\xEF\xBF\xBDrg");
  // NUL is valid UTF-8, yet it is replaced as well. The literal is split because "b" is a hex
  // digit and would otherwise extend the escape before it.
  EXPECT_EQ(EntryText("GW1City"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(PaneText("publicMessages"), "bad \xEF\xBF\xBD");
  // Status bar keys count from 1 and the panel ids from 0, so "#ADDSBAR2:" lands in StatusPanel1.
  EXPECT_EQ(LabelText("StatusPanel1"), "\xEF\xBF\xBD");
  // Stops the test here if there is no row, since the next line indexes the first one.
  ASSERT_EQ(GridRows().size(), 1u);
  EXPECT_EQ(GridRows()[0][2], "\xEF\xBF\xBD");
}

TEST_F(ReceiveTest, ArrivalOrderIsKeptOverABurst) {
  std::vector<std::string> texts;
  for (int i = 0; i < 5000; ++i) texts.push_back("#ADDPBLIC:" + std::to_string(i));
  Deliver(texts);
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    // Newlines stand between messages only, so the pane must not end with one.
    if (i > 0) expected += '\n';
    expected += std::to_string(i);
  }
  EXPECT_EQ(PaneText("publicMessages"), expected);
}

// Assistive technology finds every edit through the label that captions it.
TEST_F(ReceiveTest, EditsAreLabelledByTheirCaptions) {
  struct Labelled {
    const char* edit;
    const char* caption;
  } cases[] = {
      {"gw1SysManager", "Sysmanager"},
      {"gw1SysmanagerPort", "Port"},
      {"gw1Server", "Server"},
      {"gw1ServerPort", "Port"},
      {"gw1Room", "Room"},
      {"GW1Name", "Name"},
      {"GW1CallSign", "Callsign"},
      {"GW1Mail", "E-Mail"},
      {"GW1Password", "Password"},
      {"GW1Description", "Description"},
      {"GW1Country", "Country"},
      {"GW1City", "City"},
      {"GW1CityPart", "City - Part"},
      {"frnIP", "IP or Hostname "},
      {"gw1BCText", "Band / Channel Value"},
  };
  for (const Labelled& c : cases) {
    AtkObject* accessible = gtk_widget_get_accessible(Form().Control(c.edit));
    // This call returns a reference of our own, released at the end of the loop. The relation and
    // its targets belong to the set, so they are used before that.
    AtkRelationSet* relations = atk_object_ref_relation_set(accessible);
    AtkRelation* relation =
        atk_relation_set_get_relation_by_type(relations, ATK_RELATION_LABELLED_BY);
    ASSERT_NE(relation, nullptr) << c.edit;
    GPtrArray* targets = atk_relation_get_target(relation);
    ASSERT_EQ(targets->len, 1u) << c.edit;
    // The caption on screen; the two "Port" labels tell a screen reader whose port it is.
    GtkWidget* label = gtk_accessible_get_widget(GTK_ACCESSIBLE(g_ptr_array_index(targets, 0)));
    ASSERT_TRUE(GTK_IS_LABEL(label)) << c.edit;
    // The match is exact, including the trailing blank in "IP or Hostname ".
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), c.caption) << c.edit;
    g_object_unref(relations);
  }
}

TEST_F(ReceiveTest, WindowShowsTheDesign) {
  EXPECT_STREQ(gtk_window_get_title(Form().Window()), "Tessaloom");
  int width = 0, height = 0;
  gtk_window_get_size(Form().Window(), &width, &height);
  EXPECT_EQ(width, 994);
  EXPECT_EQ(height, 683);
  EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(Form().Control("GW1Password"))));
  EXPECT_FALSE(gtk_widget_get_sensitive(Form().Control("gw1BCText")));
  EXPECT_EQ(EntryText("gw1BCText"), "Band | Channel | Frequency");
  EXPECT_EQ(EntryText("gw1SysmanagerPort"), "10025");
  EXPECT_EQ(EntryText("gw1ServerPort"), "10024");
  // The order matches the cells of GridRows(): a record's third field appears under "Callsign and
  // Name", its first under "Band and Channel".
  EXPECT_EQ(GridTitles(),
            (std::vector<std::string>{"Callsign and Name", "Description", "Band and Channel",
                                      "Location", "Country", "Client-ID"}));
  GdkPixbuf* icon = gtk_window_get_icon(Form().Window());
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 48);
  // The fixed widths are set on each label's parent, so that is where they are read.
  int panel_widths[4];
  for (int i = 0; i < 4; ++i) {
    gtk_widget_get_size_request(
        gtk_widget_get_parent(Form().Control(("StatusPanel" + std::to_string(i)).c_str())),
        &panel_widths[i], nullptr);
  }
  EXPECT_EQ(std::vector<int>(panel_widths, panel_widths + 4),
            (std::vector<int>{150, 200, 220, 400}));
}

TEST_F(ReceiveTest, AccountFieldsFollowTheDesignsTabOrder) {
  GList* chain = nullptr;
  // GTK returns TRUE only when a focus chain was set explicitly, so falling back to the default
  // order fails here.
  ASSERT_TRUE(gtk_container_get_focus_chain(
      GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(Form().Control("GroupBox2")))), &chain));
  std::vector<std::string> order;
  for (GList* c = chain; c; c = c->next) order.push_back(gtk_widget_get_name(GTK_WIDGET(c->data)));
  // Frees the list alone; the widgets in it still belong to the window.
  g_list_free(chain);
  EXPECT_EQ(order,
            (std::vector<std::string>{"GW1CallSign", "GW1Name", "GW1Mail", "GW1Password",
                                      "GW1Country", "GW1Description", "GW1City", "GW1CityPart"}));
}

}  // namespace
}  // namespace tessaloom::testing
