// The ribbon markup agrees with the command table that the window and the
// fallback command surface use: identifiers, names, texts, string and image
// numbers, the groups and the order of their buttons.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "manager/ribbon/command_ids.h"
#include "xml/marklet.h"

namespace ostrel {
namespace {

using Marklet::XMLDocument;
using Marklet::XMLElement;

const std::string kMarkupDir = std::string(OSTREL_SOURCE_DIR) + "/manager/ribbon/";

std::string Attribute(const XMLElement& element, const char* name) {
  for (const auto& variable : element.GetVariables()) {
    if (variable->GetName() == name) return variable->GetValue();
  }
  return {};
}

std::string Text(const XMLElement& element) {
  std::string text;
  for (const auto& content : element.GetContents()) text += content->GetValue();
  return text;
}

const XMLElement* Child(const XMLElement& element, const char* name) {
  for (const auto& child : element.GetChildren()) {
    if (child->GetName() == name) return child.get();
  }
  return nullptr;
}

std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}

// What the markup declares for one command.
struct MarkupCommand {
  std::string name;
  std::string label;
  std::string labelId;
  std::string shortcut;
  std::string shortcutId;
  std::string imageId;
  std::string imagePath;
};

class RibbonMarkup : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = kMarkupDir + "ribbon.xml";
    ASSERT_EQ(document_.Load(std::u16string(path.begin(), path.end()).c_str()), 0) << path;
    const XMLElement& root = document_.GetRootElement();
    ASSERT_EQ(root.GetName(), "Application");
    EXPECT_EQ(Attribute(root, "xmlns"), "http://schemas.microsoft.com/windows/2009/Ribbon");
    const XMLElement* commands = Child(root, "Application.Commands");
    ASSERT_NE(commands, nullptr);
    for (const auto& command : commands->GetChildren()) {
      ASSERT_EQ(command->GetName(), "Command");
      MarkupCommand entry;
      entry.name = Attribute(*command, "Name");
      if (const XMLElement* label = Child(*command, "Command.LabelTitle")) {
        const XMLElement* text = Child(*label, "String");
        ASSERT_NE(text, nullptr);
        entry.label = Text(*text);
        entry.labelId = Attribute(*text, "Id");
      }
      if (const XMLElement* tip = Child(*command, "Command.TooltipDescription")) {
        const XMLElement* text = Child(*tip, "String");
        ASSERT_NE(text, nullptr);
        entry.shortcut = Text(*text);
        entry.shortcutId = Attribute(*text, "Id");
      }
      if (const XMLElement* images = Child(*command, "Command.LargeImages")) {
        const XMLElement* image = Child(*images, "Image");
        ASSERT_NE(image, nullptr);
        entry.imageId = Attribute(*image, "Id");
        entry.imagePath = Text(*image);
      }
      const std::string id = Attribute(*command, "Id");
      EXPECT_TRUE(commands_.emplace(id, entry).second) << "command " << id << " twice";
    }
  }

  XMLDocument document_;
  std::map<std::string, MarkupCommand> commands_;
};

TEST_F(RibbonMarkup, CommandsMatchTheCommandTable) {
  std::set<std::string> resourceIds;
  for (const CommandInfo& command : kCommands) {
    const std::string id = std::to_string(command.id);
    SCOPED_TRACE(id);
    auto found = commands_.find(id);
    ASSERT_NE(found, commands_.end());
    const MarkupCommand& markup = found->second;
    EXPECT_EQ(markup.name, Narrow(command.name));
    EXPECT_EQ(markup.label, Narrow(command.label));
    EXPECT_EQ(markup.labelId, std::to_string(command.labelStringId));
    EXPECT_EQ(markup.shortcut, Narrow(command.shortcut));
    EXPECT_EQ(markup.shortcutId, command.shortcut ? std::to_string(command.shortcutStringId) : "");
    EXPECT_EQ(markup.imageId, std::to_string(command.imageId));
    EXPECT_TRUE(std::ifstream(kMarkupDir + markup.imagePath).good()) << markup.imagePath;
    EXPECT_NE(markup.imagePath.find(markup.imageId + ".bmp"), std::string::npos);
    for (const std::string& resource : {markup.labelId, markup.shortcutId, markup.imageId}) {
      if (!resource.empty()) {
        EXPECT_TRUE(resourceIds.insert(resource).second) << resource;
      }
    }
  }
  for (const GroupInfo& group : kGroups) {
    auto found = commands_.find(std::to_string(group.id));
    ASSERT_NE(found, commands_.end()) << group.id;
    EXPECT_EQ(found->second.name, Narrow(group.name));
    EXPECT_EQ(found->second.label, Narrow(group.label));
    EXPECT_EQ(found->second.labelId, std::to_string(group.labelStringId));
  }
  const MarkupCommand& tab = commands_[std::to_string(kCmdTab1)];
  EXPECT_EQ(tab.name, "Tab1");
  EXPECT_EQ(tab.label, Narrow(kTabLabel));
  EXPECT_EQ(tab.labelId, std::to_string(kTabLabelStringId));
  EXPECT_EQ(commands_[std::to_string(kCmdInternalCmd2)].name, "InternalCmd2");
  EXPECT_EQ(commands_[std::to_string(kCmdInternalCmd4)].name, "InternalCmd4");
  EXPECT_EQ(commands_.size(), kCommandCount + std::size(kGroups) + 3);
}

TEST_F(RibbonMarkup, OneTabWithTheGroupsAndButtonsInOrder) {
  const XMLElement* views = Child(document_.GetRootElement(), "Application.Views");
  ASSERT_NE(views, nullptr);
  const XMLElement* ribbon = Child(*views, "Ribbon");
  ASSERT_NE(ribbon, nullptr);
  const XMLElement* tabs = Child(*ribbon, "Ribbon.Tabs");
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->GetChildren().size(), 1u);
  const XMLElement& tab = *tabs->GetChildren()[0];
  EXPECT_EQ(Attribute(tab, "CommandName"), "Tab1");

  std::vector<std::string> shown;
  for (const auto& group : tab.GetChildren()) {
    ASSERT_EQ(group->GetName(), "Group");
    shown.push_back("[" + Attribute(*group, "CommandName") + "]");
    for (const auto& button : group->GetChildren()) {
      EXPECT_EQ(button->GetName(), "Button");
      shown.push_back(Attribute(*button, "CommandName"));
    }
  }
  std::vector<std::string> expected;
  for (const GroupInfo& group : kGroups) {
    expected.push_back("[" + Narrow(group.name) + "]");
    for (const CommandInfo& command : kCommands) {
      if (command.group == group.group) expected.push_back(Narrow(command.name));
    }
  }
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(FindCommand(kCmdReadUsers)->group, CommandGroup::None);
}

}  // namespace
}  // namespace ostrel
