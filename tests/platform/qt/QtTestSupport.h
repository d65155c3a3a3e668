// Driving the Qt host in tests: the test's own thread is the GUI thread and runs the dialog; a
// script runs on a second thread, acts on the widgets through OnGui and waits for states by
// polling (a zero-delay timer would fire before a worker's box exists).
#pragma once

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <chrono>
#include <functional>
#include <thread>

// The one application of the test process, offscreen.
QApplication& TestApp();

// Runs fn on the GUI thread and returns when it has run (false when the GUI thread did not get to
// it within the time-out, e.g. because the dialog had already ended).
bool OnGui(const std::function<void()>& fn, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Polls pred on the GUI thread until it holds; false on time-out.
bool WaitOnGui(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The modal message box on top, or nullptr (GUI thread).
QMessageBox* ActiveBox();
// The open dialog made from template nTemplateId, or nullptr (GUI thread).
QDialog* OpenDialog(int nTemplateId);

// Runs script on its own thread while run() runs on this (the GUI) thread; joins the script.
void RunWithScript(const std::function<void()>& run, const std::function<void()>& script);
