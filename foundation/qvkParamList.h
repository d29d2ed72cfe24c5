#pragma once
// Dispatch of the program's command-line parameters to handlers by prefix and optional postfix:
// "+debug" goes to the rule with prefix "+", "[ip=...]" to the rule with prefix "[" and postfix
// "]". A handler that accepts a parameter consumes it, so each parameter serves one rule.
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>

#include "qvkstrings.h"

// aBody is the parameter without prefix and postfix; a handler that declines sets Success false.
using TqvkParamAction = std::function<void(const QString &aPrefix, const QString &aBody,
                                           const QString &aPostfix, bool &Success)>;

// The object of one rule line.
class TqvkParamHidden : public QObject {
  Q_OBJECT
public:
  explicit TqvkParamHidden(TqvkParamAction aAction) : Action(std::move(aAction)) {}
  TqvkParamAction Action;
};

// Each line is one rule: prefix, U+0001, postfix (possibly empty), with its handler attached.
class TqvkParamList : public TqvkCustomStrings {
  Q_OBJECT
public:
  // Loads the parameters of the running application (none without one).
  explicit TqvkParamList(QObject *aParent = nullptr);
  // Loads the given parameters (the program's own name not among them).
  explicit TqvkParamList(const QStringList &aParams, QObject *aParent = nullptr);

  using TqvkCustomStrings::Add;
  // -1 without an action or with an empty prefix; the index of an existing equal rule (its action
  // stays); else the new rule's index.
  virtual int Add(TqvkParamAction aAction, const QString &aPrefix, const QString &aPostfix = QString());
  // Runs every rule with an action, in order; true when any handler accepted a parameter. False
  // at once without rules or parameters.
  virtual bool Exec();
  // Runs the rules at the given indices in the given order (an empty list runs them all).
  virtual bool Exec(const QList<int> &aIndices);
  bool Exec(std::initializer_list<int> aIndices) { return Exec(QList<int>(aIndices)); }
  // Resets ExecCount and takes the command line of the running application (without the
  // program's name) as the parameters not yet consumed.
  virtual void LoadParams();
  void LoadParams(const QStringList &aParams);

  // Parameters not yet consumed; parameters consumed since the last load.
  int ParamCount() const { return FParams.Count(); }
  int ExecCount() const { return FExecCount; }
  QStringList Params() const { return FParams.ToStringList(); }

protected:
  QString GetPrefix(int Index) const;
  QString GetPostfix(int Index) const;
  // One rule over the parameters not yet consumed.
  bool ExecRule(int Index);

private:
  TqvkStrings FParams;
  int FExecCount = 0;
};
