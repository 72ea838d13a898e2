// The program's help: topics read from the help text shipped with the
// program, each named by the ids of the menu items and controls it
// explains, grouped for the contents page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarnix::app::help {

struct HelpTopic {
  std::vector<std::string> ids;  // the first one is the topic's own
  std::string title;
  std::string html;   // the topic's text
  std::string group;  // heading of the contents page it is listed under
};

class HelpBook {
 public:
  // Reads the help text format (see app/help/zarnix-help.txt). Lines
  // outside any topic and unknown markers are ignored.
  static HelpBook Parse(std::string_view text);
  // The help shipped with the program (a resource compiled into it).
  static const HelpBook& Shipped();

  const std::vector<HelpTopic>& Topics() const { return topics_; }
  // The topic an id names, or nullptr.
  const HelpTopic* Find(std::string_view id) const;

  // A page of the help window: the contents (every other topic by
  // group, each a link "topic:<id>") or one topic with its title.
  std::string ContentsHtml() const;
  std::string TopicHtml(std::string_view id) const;
  // The short form a What's This popup shows; empty for an unknown id.
  std::string PopupHtml(std::string_view id) const;

  static constexpr const char* kContents = "contents";

 private:
  std::vector<HelpTopic> topics_;
};

}  // namespace zarnix::app::help
