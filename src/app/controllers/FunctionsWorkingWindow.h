#pragma once

#include "app/services/OperationHost.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "core/CancellationToken.h"
#include "core/Exception.h"

#include <QString>

#include <exception>
#include <memory>

namespace qb {

// The working window of a Functions flow: its cancel button cancels the flow's token,
// and it is registered with the window's operations for as long as the flow holds it
// (closing the window asks about it, shutting down cancels it).
struct FunctionsWorkingWindow {
    std::shared_ptr<TransferPreparationViewModel> model;
    std::shared_ptr<CancellationSource> cancellation;

    static FunctionsWorkingWindow open(OperationScope& operation, const QString& title,
                                       const QString& message) {
        FunctionsWorkingWindow working;
        working.model = std::make_shared<TransferPreparationViewModel>(title);
        working.model->setMessage(message);
        working.model->setDetails(QString());
        working.cancellation =
            std::make_shared<CancellationSource>(CancellationSource::createLinked({operation.token()}));
        QObject::connect(working.model.get(), &TransferPreparationViewModel::cancelRequested,
                         working.model.get(),
                         [cancellation = working.cancellation] { cancellation->cancel(); });
        operation.setProgress(working.model);
        return working;
    }
};

// The message a failed flow shows: the error's own text.
inline QString functionsFailureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Exception& error) {
        return error.message();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QString();
    }
}

} // namespace qb
