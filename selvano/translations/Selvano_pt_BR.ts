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
        <translation type="unfinished"></translation>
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
</context>
<context>
    <name>main</name>
    <message>
        <source>Application</source>
        <translation>Aplicação</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Sair</translation>
    </message>
</context>
</TS>
