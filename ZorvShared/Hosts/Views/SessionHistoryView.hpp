#pragma once
// SessionHistoryView: the Activity page. It shows the state of a SessionHistoryModel: a loading row
// before the first answer (when nothing is cached), the empty state, or one row per session in the
// order the backend gave them under a short header; below that, after a failed load, the grey
// warning (rows stay on screen) or the red error (nothing to show). Each row has the kind icon, the
// host's name, an Active or Ended badge, when it started and how it went. The Refresh button stands
// in for pull to refresh and calls onRefresh. Every text from the backend is plain text. UI thread:
// the owner posts each new state with setState().
//
// SessionHistoryPanel is the same page given all the space offered, pinned to the top left.

#include <functional>
#include <map>
#include <string>

#include <QWidget>

#include "ZorvShared/Hosts/SessionHistoryModel.hpp"
#include "ZorvShared/Hosts/SessionHistoryPresentation.hpp"

class QVBoxLayout;

namespace zorv {

class SessionHistoryView : public QWidget {
public:
    SessionHistoryView(std::map<std::string, std::string> deviceNames, std::function<void()> onRefresh,
                       QWidget* parent = nullptr, SessionHistoryPresentation::DateStyle dateStyle = {});

    void setState(const SessionHistoryModel::State& state);
    void setDeviceNames(std::map<std::string, std::string> deviceNames);

    SessionHistoryModel::Section section() const { return state_.section(); }
    SessionHistoryModel::Notice notice() const { return state_.notice(); }
    // The session rows shown, in order (object name "session-row.<id>").
    QList<QWidget*> rows() const;
    // The notice line below the list, null when there is none.
    QWidget* noticeLine() const { return notice_; }

private:
    void rebuild();

    std::map<std::string, std::string> deviceNames_;
    std::function<void()> onRefresh_;
    SessionHistoryPresentation::DateStyle dateStyle_;
    SessionHistoryModel::State state_;
    QWidget* content_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
    QWidget* notice_ = nullptr;
};

class SessionHistoryPanel : public QWidget {
public:
    SessionHistoryPanel(std::map<std::string, std::string> deviceNames, std::function<void()> onRefresh,
                        QWidget* parent = nullptr, SessionHistoryPresentation::DateStyle dateStyle = {});
    SessionHistoryView* view() const { return view_; }

private:
    SessionHistoryView* view_;
};

}  // namespace zorv
