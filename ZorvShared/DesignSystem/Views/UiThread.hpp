#pragma once
// onUiThread: queues work to the UI thread, where it runs only if `context` still lives then.
// Callable from any thread: the guard is a copy of a QPointer made on the UI thread, never one made
// from a raw pointer elsewhere.

#include <utility>

#include <QCoreApplication>
#include <QPointer>

namespace zorv {

template <class T, class F>
void onUiThread(QPointer<T> context, F work) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [context = std::move(context), work = std::move(work)]() mutable {
            if (context) work();
        },
        Qt::QueuedConnection);
}

}  // namespace zorv
