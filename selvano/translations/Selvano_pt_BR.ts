<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_BR">
<context>
    <name>ElementTreeObjects</name>
    <message>
        <source>Filter</source>
        <translation>Filtro</translation>
    </message>
    <message>
        <source>Streams</source>
        <translation>Câmeras</translation>
    </message>
    <message>
        <source>Doors</source>
        <translation>Portas</translation>
    </message>
    <message>
        <source>Switches</source>
        <translation>Interruptores</translation>
    </message>
    <message>
        <source>Select all</source>
        <translation>Selecionar tudo</translation>
    </message>
    <message>
        <source>Clear selection</source>
        <translation>Limpar seleção</translation>
    </message>
    <message>
        <source>Add view</source>
        <translation>Adicionar visualização</translation>
    </message>
    <message>
        <source>Number streams reach limit!</source>
        <translation>O número de câmeras atingiu o limite!</translation>
    </message>
    <message>
        <source>The objects could not be loaded: %1</source>
        <translation>Não foi possível carregar os objetos: %1</translation>
    </message>
    <message>
        <source>Fetch again</source>
        <translation>Buscar novamente</translation>
    </message>
</context>
<context>
    <name>HttpDownloader</name>
    <message>
        <source>Error: %1</source>
        <translation>Erro: %1</translation>
    </message>
    <message>
        <source>Unable to replace %1</source>
        <translation>Não foi possível substituir %1</translation>
    </message>
    <message>
        <source>Unable to write %1</source>
        <translation>Não foi possível gravar %1</translation>
    </message>
</context>
<context>
    <name>LocalDatabase</name>
    <message>
        <source>The local store %1 is damaged. It was left as it is: saved views and layouts are not available, and nothing will be saved to it until the program is restarted with a sound store.</source>
        <translation>O armazenamento local %1 está danificado. Ele foi mantido como está: as visualizações e os layouts salvos não estão disponíveis, e nada será salvo nele até que o programa seja reiniciado com um armazenamento íntegro.</translation>
    </message>
    <message>
        <source>The local store %1 is in use by another program. Saved views and layouts are not available, and nothing will be saved to it until the program is restarted.</source>
        <translation>O armazenamento local %1 está em uso por outro programa. As visualizações e os layouts salvos não estão disponíveis, e nada será salvo nele até que o programa seja reiniciado.</translation>
    </message>
    <message>
        <source>The local store %1 is read-only: saved views and layouts were loaded, but changes cannot be saved.</source>
        <translation>O armazenamento local %1 é somente leitura: as visualizações e os layouts salvos foram carregados, mas as alterações não podem ser salvas.</translation>
    </message>
    <message>
        <source>The local store %1 cannot be opened. Saved views and layouts are not available, and nothing will be saved to it until the program is restarted.</source>
        <translation>Não é possível abrir o armazenamento local %1. As visualizações e os layouts salvos não estão disponíveis, e nada será salvo nele até que o programa seja reiniciado.</translation>
    </message>
    <message>
        <source>The settings were not saved.</source>
        <translation>As configurações não foram salvas.</translation>
    </message>
    <message>
        <source>The settings were not saved: no site is loaded. Sign in and wait until the objects are loaded, then save again. The settings saved before are kept.</source>
        <translation>As configurações não foram salvas: nenhum site está carregado. Entre e aguarde até que os objetos sejam carregados; depois salve novamente. As configurações salvas anteriormente foram mantidas.</translation>
    </message>
    <message>
        <source>The settings were not saved: %1. The settings saved before are kept.</source>
        <translation>As configurações não foram salvas: %1. As configurações salvas anteriormente foram mantidas.</translation>
    </message>
    <message>
        <source>The values of view %1 were not saved.</source>
        <translation>Os valores da visualização %1 não foram salvos.</translation>
    </message>
    <message>
        <source>The values of view %1 were not saved: the stream or the view is no longer there.</source>
        <translation>Os valores da visualização %1 não foram salvos: o fluxo ou a visualização não existe mais.</translation>
    </message>
    <message>
        <source>The values of view %1 were not saved: the stream&apos;s lens is not known.</source>
        <translation>Os valores da visualização %1 não foram salvos: a lente do fluxo não é conhecida.</translation>
    </message>
    <message>
        <source>The values of view %1 were not saved: %2. The values saved before are kept.</source>
        <translation>Os valores da visualização %1 não foram salvos: %2. Os valores salvos anteriormente foram mantidos.</translation>
    </message>
    <message>
        <source>The values of view %1 are not in the local store yet: the view or its stream was added after the last &quot;Save settings&quot;. They will be kept only after &quot;Save settings&quot;.</source>
        <translation>Os valores da visualização %1 ainda não estão no armazenamento local: a visualização ou o seu fluxo foi adicionado depois do último &quot;Save settings&quot;. Eles só serão mantidos depois de &quot;Save settings&quot;.</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Settings saved.</source>
        <translation>Configurações salvas.</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>Aplicação</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Sair</translation>
    </message>
    <message>
        <source>Live view</source>
        <translation>Visualização ao vivo</translation>
    </message>
    <message>
        <source>Seach for pos</source>
        <translation>Pesquisar PDV</translation>
    </message>
    <message>
        <source>Doors view</source>
        <translation>Portas</translation>
    </message>
    <message>
        <source>View</source>
        <translation>Exibir</translation>
    </message>
    <message>
        <source>Left panel</source>
        <translation>Painel esquerdo</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Ajuda</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Sobre</translation>
    </message>
    <message>
        <source>Loading ...</source>
        <translation>Carregando ...</translation>
    </message>
    <message>
        <source>Lost connection to ES</source>
        <translation>Conexão com o servidor de eventos perdida</translation>
    </message>
    <message>
        <source>Loading the objects failed: %1</source>
        <translation>Falha ao carregar os objetos: %1</translation>
    </message>
</context>
<context>
    <name>EventServer</name>
    <message>
        <source>The event server gave no reason</source>
        <translation>O servidor de eventos não informou o motivo</translation>
    </message>
</context>
<context>
    <name>WinLogin</name>
    <message>
        <source>Login</source>
        <translation>Entrar</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Idioma</translation>
    </message>
    <message>
        <source>Host</source>
        <translation>Servidor</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Porta</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>Usuário</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Senha</translation>
    </message>
    <message>
        <source>Remember credentials</source>
        <translation>Lembrar credenciais</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Sair</translation>
    </message>
    <message>
        <source>All fields are required!</source>
        <translation>Todos os campos são obrigatórios!</translation>
    </message>
    <message>
        <source>Connect error: %1</source>
        <translation>Erro de conexão: %1</translation>
    </message>
    <message>
        <source>Login error: %1</source>
        <translation>Erro de login: %1</translation>
    </message>
    <message>
        <source>Lost connection to ES</source>
        <translation>Conexão com o servidor de eventos perdida</translation>
    </message>
    <message>
        <source>This desktop has no secret store: the password cannot be remembered.</source>
        <translation>Esta área de trabalho não tem um cofre de senhas: a senha não pode ser lembrada.</translation>
    </message>
</context>
<context>
    <name>WinAbout</name>
    <message>
        <source>About</source>
        <translation>Sobre</translation>
    </message>
    <message>
        <source>The operator's client of the site security installation: live video, recordings, point of sale and doors.</source>
        <translation>O cliente do operador da instalação de segurança do local: vídeo ao vivo, gravações, ponto de venda e portas.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Fechar</translation>
    </message>
</context>
<context>
    <name>WinMessage</name>
    <message>
        <source>Close</source>
        <translation>Fechar</translation>
    </message>
</context>
<context>
    <name>PanelLeft</name>
    <message>
        <source>Hierarchical</source>
        <translation>Hierárquico</translation>
    </message>
    <message>
        <source>Layouts</source>
        <translation>Leiautes</translation>
    </message>
</context>
<context>
    <name>PanelRight</name>
    <message>
        <source>Live view</source>
        <translation>Visualização ao vivo</translation>
    </message>
    <message>
        <source>Search for pos</source>
        <translation>Pesquisar PDV</translation>
    </message>
    <message>
        <source>Doors view</source>
        <translation>Portas</translation>
    </message>
</context>
<context>
    <name>ElementVideo</name>
    <message>
        <source>Buffering</source>
        <translation>Carregando</translation>
    </message>
    <message>
        <source>Stopped</source>
        <translation>Parado</translation>
    </message>
</context>
<context>
    <name>ElementLive</name>
    <message>
        <source>Toggle recordings</source>
        <translation>Alternar gravações</translation>
    </message>
    <message>
        <source>Single view</source>
        <translation>Visualização única</translation>
    </message>
    <message>
        <source>Open recordings</source>
        <translation>Abrir gravações</translation>
    </message>
    <message>
        <source>Detach</source>
        <translation>Desanexar</translation>
    </message>
    <message>
        <source>Attach</source>
        <translation>Anexar</translation>
    </message>
    <message>
        <source>Defisheye</source>
        <translation>Corrigir olho de peixe</translation>
    </message>
</context>
<context>
    <name>PageSingleview</name>
    <message>
        <source>Defisheye</source>
        <translation>Corrigir olho de peixe</translation>
    </message>
    <message>
        <source>Multiple view</source>
        <translation>Visualização múltipla</translation>
    </message>
    <message>
        <source>Recordings</source>
        <translation>Gravações</translation>
    </message>
    <message>
        <source>Mutliple view</source>
        <translation>Visualização múltipla</translation>
    </message>
</context>
<context>
    <name>PageMultipleview</name>
    <message>
        <source>Settings</source>
        <translation>Configurações</translation>
    </message>
    <message>
        <source>Columns:</source>
        <translation>Colunas:</translation>
    </message>
    <message>
        <source>Live view</source>
        <translation>Ao vivo</translation>
    </message>
    <message>
        <source>Recordings view</source>
        <translation>Gravações</translation>
    </message>
</context>
<context>
    <name>WinConsumerView</name>
    <message>
        <source>Detached: %1</source>
        <translation>Desanexada: %1</translation>
    </message>
</context>
<context>
    <name>WinAddView</name>
    <message>
        <source>Add view</source>
        <translation>Adicionar visualização</translation>
    </message>
    <message>
        <source>Name must not empty</source>
        <translation>O nome não pode ficar vazio</translation>
    </message>
    <message>
        <source>Name is exist, please try another</source>
        <translation>Este nome já existe, escolha outro</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nome</translation>
    </message>
    <message>
        <source>Type</source>
        <translation>Tipo</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>Fisheye</source>
        <translation>Olho de peixe</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>ElementPlayPreview</name>
    <message>
        <source>Couldn't preview: %1</source>
        <translation>Não foi possível pré-visualizar: %1</translation>
    </message>
    <message>
        <source>Couldn't start the player: %1</source>
        <translation>Não foi possível iniciar o reprodutor: %1</translation>
    </message>
</context>
<context>
    <name>WinDowload</name>
    <message>
        <source>Download</source>
        <translation>Baixar</translation>
    </message>
    <message>
        <source>Title</source>
        <translation>Título</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>Duração</translation>
    </message>
    <message>
        <source>Padding</source>
        <translation>Margem</translation>
    </message>
    <message>
        <source>Logo</source>
        <translation>Logotipo</translation>
    </message>
    <message>
        <source>Location</source>
        <translation>Local</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>Procurar</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Fechar</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Iniciar</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Download information</source>
        <translation>Informações do download</translation>
    </message>
    <message>
        <source>Frame</source>
        <translation>Quadro</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Tempo</translation>
    </message>
    <message>
        <source>%1 to %2 (%3 minutes)</source>
        <translation>%1 a %2 (%3 minutos)</translation>
    </message>
    <message>
        <source>Couldn't download pos for: %1</source>
        <translation>Não foi possível baixar o texto do PDV de: %1</translation>
    </message>
    <message>
        <source>Couldn't export: %1</source>
        <translation>Não foi possível exportar: %1</translation>
    </message>
    <message>
        <source>Export cancelled</source>
        <translation>Exportação cancelada</translation>
    </message>
    <message>
        <source>Finished</source>
        <translation>Concluído</translation>
    </message>
    <message>
        <source>The export failed: the encoder ended with code %1</source>
        <translation>A exportação falhou: o codificador terminou com o código %1</translation>
    </message>
    <message>
        <source>The export failed: the encoder stopped unexpectedly</source>
        <translation>A exportação falhou: o codificador parou inesperadamente</translation>
    </message>
    <message>
        <source>Couldn't start the encoder: %1</source>
        <translation>Não foi possível iniciar o codificador: %1</translation>
    </message>
    <message>
        <source>the encoder reported &quot;%1&quot;</source>
        <translation>o codificador informou &quot;%1&quot;</translation>
    </message>
    <message>
        <source>the disk is full (the encoder reported &quot;%1&quot;)</source>
        <translation>o disco está cheio (o codificador informou &quot;%1&quot;)</translation>
    </message>
    <message>
        <source>The export failed: %1</source>
        <translation>A exportação falhou: %1</translation>
    </message>
    <message>
        <source>%1 already exists.
Do you want to replace it?</source>
        <translation>%1 já existe.
Deseja substituí-lo?</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Sim</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Não</translation>
    </message>
</context>
<context>
    <name>RecordingSpan</name>
    <message>
        <source>No stream</source>
        <translation>Nenhuma câmera</translation>
    </message>
    <message>
        <source>Invalid date %1-%2-%3</source>
        <translation>Data inválida %1-%2-%3</translation>
    </message>
    <message>
        <source>Invalid span of minutes %1 to %2</source>
        <translation>Intervalo de minutos inválido: %1 a %2</translation>
    </message>
    <message>
        <source>The stream's gateway has no address</source>
        <translation>O gateway da câmera não tem endereço</translation>
    </message>
    <message>
        <source>The stream has no recordings serial</source>
        <translation>A câmera não tem número de série de gravações</translation>
    </message>
</context>
<context>
    <name>ExportFiles</name>
    <message>
        <source>Choose where to save the video</source>
        <translation>Escolha onde salvar o vídeo</translation>
    </message>
    <message>
        <source>%1 is a folder</source>
        <translation>%1 é uma pasta</translation>
    </message>
    <message>
        <source>The folder %1 does not exist</source>
        <translation>A pasta %1 não existe</translation>
    </message>
    <message>
        <source>No temporary folder: %1</source>
        <translation>Sem pasta temporária: %1</translation>
    </message>
    <message>
        <source>the encoder wrote no file</source>
        <translation>o codificador não gravou nenhum arquivo</translation>
    </message>
    <message>
        <source>the encoder wrote an empty file</source>
        <translation>o codificador gravou um arquivo vazio</translation>
    </message>
    <message>
        <source>No free name for a temporary file in %1</source>
        <translation>Nenhum nome livre para um arquivo temporário em %1</translation>
    </message>
    <message>
        <source>the video could not be moved to %1: %2</source>
        <translation>não foi possível mover o vídeo para %1: %2</translation>
    </message>
</context>
<context>
    <name>RecordingsManager</name>
    <message>
        <source>the gateway refused the connection</source>
        <translation>o gateway recusou a conexão</translation>
    </message>
    <message>
        <source>the gateway closed the connection without an answer</source>
        <translation>o gateway fechou a conexão sem responder</translation>
    </message>
    <message>
        <source>the gateway's address is not known</source>
        <translation>o endereço do gateway é desconhecido</translation>
    </message>
    <message>
        <source>the gateway did not answer</source>
        <translation>o gateway não respondeu</translation>
    </message>
    <message>
        <source>the gateway answered 403 (access denied)</source>
        <translation>o gateway respondeu 403 (acesso negado)</translation>
    </message>
    <message>
        <source>the gateway answered 404 (no such recordings)</source>
        <translation>o gateway respondeu 404 (gravações inexistentes)</translation>
    </message>
    <message>
        <source>the gateway answered 401 (sign-in needed)</source>
        <translation>o gateway respondeu 401 (é preciso entrar)</translation>
    </message>
    <message>
        <source>the gateway answered something unreadable</source>
        <translation>o gateway respondeu algo ilegível</translation>
    </message>
    <message>
        <source>the gateway answered 400 (bad request)</source>
        <translation>o gateway respondeu 400 (pedido inválido)</translation>
    </message>
    <message>
        <source>the gateway answered 500 (internal error)</source>
        <translation>o gateway respondeu 500 (erro interno)</translation>
    </message>
    <message>
        <source>the gateway answered 503 (unavailable)</source>
        <translation>o gateway respondeu 503 (indisponível)</translation>
    </message>
    <message>
        <source>the gateway could not be reached</source>
        <translation>não foi possível alcançar o gateway</translation>
    </message>
    <message>
        <source>the gateway answered with an error</source>
        <translation>o gateway respondeu com um erro</translation>
    </message>
    <message>
        <source>an unknown failure</source>
        <translation>uma falha desconhecida</translation>
    </message>
    <message>
        <source>Recordings could not be fetched: %1 (%2)</source>
        <translation>Não foi possível obter as gravações: %1 (%2)</translation>
    </message>
</context>
<context>
    <name>ProcessController</name>
    <message>
        <source>Unable to start %1</source>
        <translation>Não foi possível iniciar %1</translation>
    </message>
</context>
<context>
    <name>PageRecordingsView</name>
    <message>
        <source>Settings</source>
        <translation>Configurações</translation>
    </message>
    <message>
        <source>Date</source>
        <translation>Data</translation>
    </message>
    <message>
        <source>Month</source>
        <translation>Mês</translation>
    </message>
    <message>
        <source>Year</source>
        <translation>Ano</translation>
    </message>
    <message>
        <source>Set</source>
        <translation>Aplicar</translation>
    </message>
    <message>
        <source>Padding</source>
        <translation>Margem</translation>
    </message>
    <message>
        <source>Logo</source>
        <translation>Logotipo</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>Procurar</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Limpar</translation>
    </message>
    <message>
        <source>From</source>
        <translation>De</translation>
    </message>
    <message>
        <source>To</source>
        <translation>Até</translation>
    </message>
    <message>
        <source>Total</source>
        <translation>Total</translation>
    </message>
    <message>
        <source>%1 minute(s)</source>
        <translation>%1 minuto(s)</translation>
    </message>
    <message>
        <source>Mutliple view</source>
        <translation>Visualização múltipla</translation>
    </message>
    <message>
        <source>Preview</source>
        <translation>Pré-visualizar</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Baixar</translation>
    </message>
    <message>
        <source>Clear selection</source>
        <translation>Limpar seleção</translation>
    </message>
    <message>
        <source>Error: %1</source>
        <translation>Erro: %1</translation>
    </message>
</context>
<context>
    <name>ElementComboCalendar</name>
    <message>
        <source>Set</source>
        <translation>Aplicar</translation>
    </message>
</context>
<context>
    <name>LayoutsManager</name>
    <message>
        <source>The layouts file %1 is larger than %2 KiB: no layout was read from it.</source>
        <translation>O arquivo de leiautes %1 tem mais de %2 KiB: nenhum leiaute foi lido dele.</translation>
    </message>
    <message>
        <source>Problems in the layouts file not listed here: %1.</source>
        <translation>Problemas no arquivo de leiautes não listados aqui: %1.</translation>
    </message>
    <message>
        <source>Line %1 of the layouts file (&quot;%2&quot;) is no layout name: the lines up to the next layout name were skipped.</source>
        <translation>A linha %1 do arquivo de leiautes (&quot;%2&quot;) não é um nome de leiaute: as linhas até o próximo nome de leiaute foram ignoradas.</translation>
    </message>
    <message>
        <source>Layout &quot;%1&quot; (line %2) was left out: the file ends before its size line.</source>
        <translation>O leiaute &quot;%1&quot; (linha %2) foi deixado de fora: o arquivo termina antes da sua linha de tamanho.</translation>
    </message>
    <message>
        <source>Layout &quot;%1&quot; (line %2) was left out: it has no size line.</source>
        <translation>O leiaute &quot;%1&quot; (linha %2) foi deixado de fora: ele não tem linha de tamanho.</translation>
    </message>
    <message>
        <source>Layout &quot;%1&quot; (line %2) was left out: its size line &quot;%3&quot; (line %4) is not a row and a column count.</source>
        <translation>O leiaute &quot;%1&quot; (linha %2) foi deixado de fora: sua linha de tamanho &quot;%3&quot; (linha %4) não é um número de linhas e de colunas.</translation>
    </message>
    <message>
        <source>Layout &quot;%1&quot; (line %2) was left out: it has %3 rows and %4 columns, more than the %5 a screen can show.</source>
        <translation>O leiaute &quot;%1&quot; (linha %2) foi deixado de fora: ele tem %3 linhas e %4 colunas, mais do que as %5 que uma tela pode mostrar.</translation>
    </message>
    <message>
        <source>the cell line &quot;%1&quot; (line %2) is not a column and a row span.</source>
        <translation>a linha de célula &quot;%1&quot; (linha %2) não é uma extensão de colunas e de linhas.</translation>
    </message>
    <message>
        <source>the cell at line %1 spans %2 columns and %3 rows of a grid of %4 columns and %5 rows.</source>
        <translation>a célula da linha %1 ocupa %2 colunas e %3 linhas de uma grade de %4 colunas e %5 linhas.</translation>
    </message>
    <message>
        <source>Layout &quot;%1&quot; (line %2) was left out: %3</source>
        <translation>O leiaute &quot;%1&quot; (linha %2) foi deixado de fora: %3</translation>
    </message>
    <message>
        <source>Layout &quot;%1&quot; (line %2) and those after it were left out: the layouts would have more than %3 cells in all.</source>
        <translation>O leiaute &quot;%1&quot; (linha %2) e os seguintes foram deixados de fora: os leiautes teriam mais de %3 células ao todo.</translation>
    </message>
    <message>
        <source>The layouts file %1 is not a regular file: no layout was read from it.</source>
        <translation>O arquivo de leiautes %1 não é um arquivo comum: nenhum leiaute foi lido dele.</translation>
    </message>
    <message>
        <source>Layout &quot;%1&quot; (line %2) was left out: a layout of that name comes earlier in the file.</source>
        <translation>O leiaute &quot;%1&quot; (linha %2) foi deixado de fora: um leiaute com esse nome vem antes no arquivo.</translation>
    </message>
</context>
<context>
    <name>DataFolderLock</name>
    <message>
        <source>Selvano is already running with the data folder %1 (process %2 on %3). Only one Selvano may use a data folder at a time, so that neither overwrites what the other saves. This one does not start: use the one that is running, or quit it first.</source>
        <translation>O Selvano já está em execução com a pasta de dados %1 (processo %2 em %3). Só um Selvano pode usar uma pasta de dados por vez, para que um não sobrescreva o que o outro salva. Este não será iniciado: use o que está em execução ou feche-o antes.</translation>
    </message>
    <message>
        <source>Selvano is already running with the data folder %1. Only one Selvano may use a data folder at a time, so that neither overwrites what the other saves. This one does not start: use the one that is running, or quit it first.</source>
        <translation>O Selvano já está em execução com a pasta de dados %1. Só um Selvano pode usar uma pasta de dados por vez, para que um não sobrescreva o que o outro salva. Este não será iniciado: use o que está em execução ou feche-o antes.</translation>
    </message>
    <message>
        <source>Selvano cannot start: %1 is not a regular file. Remove it or put a regular file in its place, then start Selvano again.</source>
        <translation>O Selvano não pode ser iniciado: %1 não é um arquivo comum. Remova-o ou coloque um arquivo comum no lugar dele e inicie o Selvano novamente.</translation>
    </message>
</context>
<context>
    <name>WinStartRefused</name>
    <message>
        <source>Selvano cannot start</source>
        <translation>O Selvano não pode ser iniciado</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Fechar</translation>
    </message>
</context>
<context>
    <name>ElementLayouts</name>
    <message>
        <source>No layouts</source>
        <translation>Nenhum leiaute</translation>
    </message>
    <message>
        <source>No layouts: the layouts file %1 cannot be read.</source>
        <translation>Nenhum leiaute: não foi possível ler o arquivo de leiautes %1.</translation>
    </message>
</context>
<context>
    <name>PageLayoutView</name>
    <message>
        <source>Settings</source>
        <translation>Configurações</translation>
    </message>
    <message>
        <source>Multiple view</source>
        <translation>Visualização múltipla</translation>
    </message>
</context>
<context>
    <name>ElementLayoutCell</name>
    <message>
        <source>(detached)</source>
        <translation>(desanexada)</translation>
    </message>
    <message>
        <source>Click to select view</source>
        <translation>Clique para escolher a visualização</translation>
    </message>
</context>
<context>
    <name>WinSelectObjects</name>
    <message>
        <source>Select stream</source>
        <translation>Escolher câmera</translation>
    </message>
    <message>
        <source>Objects tree</source>
        <translation>Árvore de objetos</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Pesquisar</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Fechar</translation>
    </message>
    <message>
        <source>Select</source>
        <translation>Escolher</translation>
    </message>
</context>
<context>
    <name>PageDoorsview</name>
    <message>
        <source>Detached all</source>
        <translation>Todos desanexados</translation>
    </message>
    <message>
        <source>Pendings Requests</source>
        <translation>Solicitações pendentes</translation>
    </message>
    <message>
        <source>Pending Requests</source>
        <translation>Solicitações pendentes</translation>
    </message>
    <message>
        <source>Attach</source>
        <translation>Anexar</translation>
    </message>
    <message>
        <source>Detach</source>
        <translation>Desanexar</translation>
    </message>
    <message>
        <source>REQ %1 (%2)</source>
        <translation>SOL %1 (%2)</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Abrir</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Requests Executed</source>
        <translation>Solicitações executadas</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Estado</translation>
    </message>
    <message>
        <source>Doors status</source>
        <translation>Estado das portas</translation>
    </message>
    <message>
        <source>The door list could not be loaded: %1</source>
        <translation>Não foi possível carregar a lista de portas: %1</translation>
    </message>
    <message>
        <source>Load again</source>
        <translation>Carregar novamente</translation>
    </message>
    <message>
        <source>Loading the door list ...</source>
        <translation>Carregando a lista de portas ...</translation>
    </message>
    <message>
        <source>State unknown</source>
        <translation>Estado desconhecido</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Fechar</translation>
    </message>
</context>
<context>
    <name>WinDetachView</name>
    <message>
        <source>unknow</source>
        <translation>desconhecido</translation>
    </message>
    <message>
        <source>Detached: %1</source>
        <translation>Desanexado: %1</translation>
    </message>
</context>
<context>
    <name>ElementDetachable</name>
    <message>
        <source>Place holder</source>
        <translation>Espaço reservado</translation>
    </message>
</context>
<context>
    <name>DoorsList</name>
    <message>
        <source>The door service did not answer</source>
        <translation>O serviço de portas não respondeu</translation>
    </message>
    <message>
        <source>The door service answered no door list</source>
        <translation>O serviço de portas não respondeu com uma lista de portas</translation>
    </message>
    <message>
        <source>The door service failed: %1</source>
        <translation>O serviço de portas falhou: %1</translation>
    </message>
    <message>
        <source>The door service&apos;s answer is too large</source>
        <translation>A resposta do serviço de portas é grande demais</translation>
    </message>
</context>
<context>
    <name>SearchPos</name>
    <message>
        <source>Please fill all fields to search</source>
        <translation>Preencha todos os campos para pesquisar</translation>
    </message>
</context>
<context>
    <name>WinDewrap</name>
    <message>
        <source>Defisheye: %1 (%2)</source>
        <translation>Corrigir olho de peixe: %1 (%2)</translation>
    </message>
    <message>
        <source>Profile</source>
        <translation>Perfil</translation>
    </message>
    <message>
        <source>Fisheye</source>
        <translation>Olho de peixe</translation>
    </message>
    <message>
        <source>Params</source>
        <translation>Parâmetros</translation>
    </message>
    <message>
        <source>Roll</source>
        <translation>Rolagem</translation>
    </message>
    <message>
        <source>Tilt</source>
        <translation>Inclinação</translation>
    </message>
    <message>
        <source>Pan</source>
        <translation>Panorâmica</translation>
    </message>
    <message>
        <source>Zoom</source>
        <translation>Zoom</translation>
    </message>
    <message>
        <source>Camera specs (global)</source>
        <translation>Especificações da câmera (global)</translation>
    </message>
    <message>
        <source>Center X</source>
        <translation>Centro X</translation>
    </message>
    <message>
        <source>Center Y</source>
        <translation>Centro Y</translation>
    </message>
    <message>
        <source>Radius</source>
        <translation>Raio</translation>
    </message>
    <message>
        <source>Fov</source>
        <translation>Campo de visão</translation>
    </message>
</context>
<context>
    <name>PageSearchPos</name>
    <message>
        <source>&apos;From time&apos; must not older than &apos;to time&apos;</source>
        <translation>&apos;Hora inicial&apos; não pode ser posterior à &apos;hora final&apos;</translation>
    </message>
    <message>
        <source>No stream of the site records %1</source>
        <translation>Nenhuma câmera do site grava %1</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Configurações</translation>
    </message>
    <message>
        <source>From</source>
        <translation>De</translation>
    </message>
    <message>
        <source>To</source>
        <translation>Até</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Pesquisar</translation>
    </message>
    <message>
        <source>Enter text</source>
        <translation>Digite o texto</translation>
    </message>
    <message>
        <source>Content</source>
        <translation>Conteúdo</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Início</translation>
    </message>
    <message>
        <source>End</source>
        <translation>Fim</translation>
    </message>
    <message>
        <source>Stream</source>
        <translation>Câmera</translation>
    </message>
    <message>
        <source>Preview</source>
        <translation>Visualizar</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Baixar</translation>
    </message>
    <message>
        <source>To recordings</source>
        <translation>Ir para as gravações</translation>
    </message>
</context>
</TS>
