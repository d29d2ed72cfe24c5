#pragma once
// A core command on "/gatrix/receive" as its dispatcher hands it to the handler: the query
// parameters, the token, and for the POST commands the body.
#include "gatrix_fixture.h"

struct TCoreCommand {
  TqvkCustomStrings Params;
  TqvkHTTPData Data;
  TGatrixCommand Cmd;

  TCoreCommand(int aCommand, const QString &aToken, const QStringList &aParams = {}, const QByteArray &aBody = {}) {
    Params.Add("CommandID=" + QString::number(aCommand));
    Params.Add("DeviceID=" + aToken);
    Params.AddStrings(aParams);
    if (!aBody.isEmpty()) Data.Write(aBody.constData(), aBody.size());
    Cmd.Command = aCommand;
    Cmd.Cmd = QString::number(aCommand);
    Cmd.Token = QString::number(aToken.toLongLong());
    Cmd.Params = &Params;
    Cmd.Data = &Data;
  }
};

// A session of the core that filtered the terminal (by its ID, model type ProFace), its first
// events drained.
inline TGatrixClientPtr FilteredSession(TGatrixClientList &aClients, TZKTecoPushDevice *d,
                                        const QString &aID = QStringLiteral("CORE")) {
  aClients.UpdateDeviceList(d);
  TGatrixClientPtr s;
  aClients.AddClient(aID, s, QStringLiteral("Core"));
  QString reply;
  auto h = RequestHeader({}, "/gatrix/receive?CommandID=4098&" + QByteArray::number(d->DeviceID()) + "=ProFace");
  s->SetDeviceFilter(nullptr, h.get(), reply);
  s->EventList()->GetText();
  return s;
}

// An event as the queue holds it.
inline QString EventText(int aCommand, qint64 aDeviceID, int aResult, const QString &aParam = QString(),
                         const QString &aData = QString()) {
  return TGatrixClientEventList::MakeEvent(aCommand, aDeviceID, aResult, aParam, aData);
}
