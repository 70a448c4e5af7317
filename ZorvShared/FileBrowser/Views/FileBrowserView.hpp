#pragma once
// FileBrowserView: the Files screen of a live session. A header (title, the host's name, the
// connection chip, Send to host and Refresh), a browser panel (breadcrumb with the back button and
// the current path, a banner while the connection is down, and one of five contents: waiting,
// loading, folder error, empty folder or the file rows with their download controls) and the
// transfers rail, side by side from 860 points wide and stacked below.
//
// The view only draws: the state comes from a FileBrowserModel (setState, or bindModel which posts
// every change of a model on another executor here) and the owner's inputs (setInputs); buttons
// call the actions (bindModel routes them to the model's executor). Every element automation
// addresses carries its identifier as object name ("file-browser.refresh", "file-mode.header").
// Texts from the host are shown as plain text. UI thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "Platform/Executor.hpp"
#include "ZorvShared/FileBrowser/FileBrowserModel.hpp"

class QBoxLayout;
class QVBoxLayout;

namespace zorv {

class FileTransferRail;

class FileBrowserView : public QWidget {
public:
    using Model = FileBrowserModel;
    using Deps = Model::Deps;
    using ConnectionState = Model::ConnectionState;
    using TransferActivity = Model::TransferActivity;
    using DownloadRowState = Model::DownloadRowState;
    using Entry = Model::Entry;

    // What the owner gives the screen.
    struct Inputs {
        QString hostName;
        ConnectionState connectionState = ConnectionState::ready;
        std::vector<TransferActivity> externalTransfers;
        // The owner's send-a-local-file action, given the current folder path; none: no button.
        std::function<void(const std::string& folderPath)> sendToHost;
        bool sendDisabled = false;
        // Leaves the screen (the back button at the home folder).
        std::function<void()> onExit;
        bool reduceMotion = false;
    };

    // Where the screen's buttons go.
    struct Actions {
        std::function<void()> refresh;
        std::function<void(const std::string& path)> push;
        std::function<void()> pop;
        std::function<void(const Entry& entry)> startDownload;
    };

    explicit FileBrowserView(Inputs inputs, QWidget* parent = nullptr);
    ~FileBrowserView() override;

    void setInputs(Inputs inputs);
    void setState(Model::State state);
    void setActions(Actions actions);
    const Inputs& inputs() const { return inputs_; }
    const Model::State& state() const { return state_; }

    // Shows `model` (which lives on `executor`): its changes are posted here, the buttons' actions
    // are posted there, and the first listing starts. The binding ends with the view.
    void bindModel(std::shared_ptr<FileBrowserModel> model, Executor executor);

    // The content region's split.
    static bool sideBySide(double width) { return width >= 860; }
    static double railWidth(double regionWidth);
    static double railHeight(double regionHeight);

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void rebuildHeader();
    void rebuildPanel();
    void applySplit();
    QWidget* makeContent(Model::Content content);
    QWidget* makeFolderError(const std::string& code);
    QWidget* makeFileList();
    QWidget* makeRow(const Entry& entry);
    QWidget* makeDownloadControl(const Entry& entry);
    void backPressed();

    Inputs inputs_;
    Actions actions_;
    Model::State state_;
    std::shared_ptr<void> binding_;  // keeps a bound model's bridge alive with the view

    QWidget* header_ = nullptr;
    QWidget* region_ = nullptr;
    QBoxLayout* regionLayout_ = nullptr;
    QWidget* panel_ = nullptr;
    QWidget* divider_ = nullptr;
    FileTransferRail* rail_ = nullptr;
};

}  // namespace zorv
